// Arbitrary files through repair's stages: the AVI layout reader under its resync policy and the
// rebuild through the library's writer. The input is the damaged recording itself. Nothing may
// crash, and the output file must parse as an AVI file whose index points at its chunks; every chunk it
// recovered must be a real chunk of the input (its header and data found there whole, in the
// input's order, behind the header area), and a success recovers at least one.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/riff_reader.h"
#include "cli/tool.h"
#include "input/avi_layout.h"
#include "output/recording_rebuild.h"

namespace {

std::string scratch_path(const char *which) { return vxfuzz::scratch_path("repair", which); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string output = scratch_path("out");
  std::remove(output.c_str());

  bool repaired = false;
  if (size >= vxavi::kAviStartBytes && vxavi::chunk_behind_header_area(data, size)) {
    const vxavi::AviLayout layout = vxavi::read_avi_layout(data, size);
    vxavi::avi::AviOutput *out = vxavi::avi::AVI_create_output_file(output.c_str());
    VXFUZZ_CHECK(out != nullptr);
    vxavi::Rebuilt rebuilt;
    try {
      rebuilt = vxavi::rebuild_chunks(data, size, -1, layout, out, output);
    } catch (const vxavi::Failure &) {
      // The writer's refusal (a file grown past its limit) is a fine answer.
    }
    const vxavi::RebuildRate rate = vxavi::rebuild_rate(0.0, rebuilt.frames, rebuilt.audio_bytes, layout);
    VXFUZZ_CHECK(rate.fps > 0);
    vxavi::avi::AVI_set_frame_rate(out, rate.fps);
    vxavi::avi::AVI_release_output(out);
    VXFUZZ_CHECK(!vxavi::stop_text(rebuilt.stop, size).empty());
    repaired = rebuilt.frames + rebuilt.audio_chunks > 0 && vxavi::avi::AVI_last_error == vxavi::avi::AVI_ERR_NONE;
  }
  if (std::FILE *o = std::fopen(output.c_str(), "rb")) {
    std::fclose(o);
    const vxtest::AviFile avi = vxtest::parse_avi(vxfuzz::read_whole_file(output));
    VXFUZZ_CHECK(avi.error.empty());
    VXFUZZ_CHECK(vxtest::check_index_matches_chunks(avi).empty());
    if (repaired) VXFUZZ_CHECK(avi.has_idx1);
    if (repaired) VXFUZZ_CHECK(!avi.movi.empty());
    const uint8_t *from = data + std::min<size_t>(size, 2048);
    const uint8_t *end = data + size;
    for (const vxtest::Chunk &c : avi.movi) {
      const uint8_t *chunk = avi.bytes.data() + c.offset;
      const size_t n = 8 + size_t{c.size};
      VXFUZZ_CHECK(c.offset + n <= avi.bytes.size());
      const void *found = end - from >= static_cast<std::ptrdiff_t>(n) ? memmem(from, static_cast<size_t>(end - from), chunk, n) : nullptr;
      VXFUZZ_CHECK(found != nullptr);
      from = static_cast<const uint8_t *>(found) + n;
    }
  } else {
    VXFUZZ_CHECK(!repaired);
  }
  std::remove(output.c_str());
  return 0;
}
