// Arbitrary bytes through the AVI layout reader, under each damage policy. Every chunk handed on
// lies whole in the input, behind the one before it; the walk that stops at a foreign tag hands on
// a prefix of what the walk that steps over foreign chunks does; the frames beyond the last
// checkpoint are never more than the frames read; the index's entries read in place stay inside the
// input, whether it is read from the file or from a copy that starts at the index.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "input/avi_layout.h"

using namespace vxavi;

namespace {

std::vector<AviChunk> walk(const uint8_t *data, size_t size, const AviLayout &layout, AviDamage damage, bool from_area_end) {
  AviChunkWalk w(data, size, layout, damage);
  if (from_area_end) w.from_header_area_end();
  std::vector<AviChunk> chunks;
  uint64_t frames = 0, audio = 0;
  for (AviChunk c; w.next(c);) {
    VXFUZZ_CHECK(c.offset + 8 + c.size <= size);
    VXFUZZ_CHECK(c.data == data + c.offset + 8);
    VXFUZZ_CHECK(chunks.empty() || c.offset >= chunks.back().offset + 8 + chunks.back().size);
    VXFUZZ_CHECK(c.frame == frames);
    (c.video ? frames : audio) += 1;
    chunks.push_back(c);
    VXFUZZ_CHECK(chunks.size() <= size / 8);
  }
  VXFUZZ_CHECK(w.frames() == frames && w.audio_chunks() == audio);
  VXFUZZ_CHECK(w.stop().offset <= size);
  VXFUZZ_CHECK(frames_after_checkpoint(layout, frames) <= frames);
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const AviStart start = avi_start(data, size < kAviStartBytes ? size : kAviStartBytes);
  const AviLayout layout = read_avi_layout(data, size);
  VXFUZZ_CHECK(layout.start == start && layout.file_size == size);
  VXFUZZ_CHECK(layout.chunks_end() <= size && layout.index_offset <= size);
  const std::vector<AviChunk> stop = walk(data, size, layout, AviDamage::kStopAtForeign, false);
  const std::vector<AviChunk> step = walk(data, size, layout, AviDamage::kStopAtTruncation, false);
  VXFUZZ_CHECK(stop.size() <= step.size());
  for (size_t i = 0; i < stop.size(); ++i) VXFUZZ_CHECK(stop[i].offset == step[i].offset);
  if (size >= kAviStartBytes && chunk_behind_header_area(data, size)) walk(data, size, layout, AviDamage::kResync, true);
  const AviBytes bytes{data, size};
  for (const uint64_t at : {layout.index_offset, uint64_t{0}}) {
    const AviIndexEntries index(bytes, at);
    VXFUZZ_CHECK(index.whole() <= index.told());
    VXFUZZ_CHECK(index.present() || index.whole() == 0);
    if (index.whole() > 0) {
      VXFUZZ_CHECK(at + 8 + index.whole() * 16 <= size);
      const AviIndexEntry last = index[index.whole() - 1];
      VXFUZZ_CHECK(last.key_frame() == ((last.flags & 0x10) != 0));
    }
  }
  return 0;
}
