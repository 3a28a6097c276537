// Arbitrary files through the command-line tool's repair. The input is the damaged recording
// itself. Repair may refuse it with a message, but it must not crash, and whatever output file it
// leaves behind must parse as an AVI file whose index points at its chunks; every chunk it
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

namespace {

std::string scratch_path(const char *which) { return vxfuzz::scratch_path("repair", which); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = scratch_path("in");
  const std::string output = scratch_path("out");
  std::FILE *f = std::fopen(input.c_str(), "wb");
  VXFUZZ_CHECK(f != nullptr);
  VXFUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  std::remove(output.c_str());

  bool repaired = false;
  try {
    repaired = vxavi::run_repair({input, output, 0.0, false, {}}) == 0;
  } catch (const vxavi::Failure &) {
    // A refusal with a message is a fine answer to a damaged file.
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
  std::remove(input.c_str());
  return 0;
}
