// Finishing an output: the "idx1" chunk, the header over the reserved area, the final size.
#include <cstdlib>
#include <cstring>

#include "avi/avi_errors.h"
#include "avi/avi_output.h"
#include "platform/platform.h"

namespace vx::avi {

namespace {

// Takes the "01wb" entries out of the index when the header will declare no audio stream (every
// audio chunk was empty): an index entry of a stream the header does not declare makes readers
// fail (the Windows AVIFile API aborts the process). The chunks stay in the movie data, where
// readers skip them.
void drop_entries_of_undeclared_audio(AviOutput *out) {
  if (AVI_has_audio_stream(out)) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < out->index_count; ++i) {
    const uint8_t *entry = out->index + static_cast<size_t>(i) * kIndexEntrySize;
    if (std::memcmp(entry, "01wb", 4) == 0) continue;
    if (kept != i) std::memmove(out->index + static_cast<size_t>(kept) * kIndexEntrySize, entry, kIndexEntrySize);
    ++kept;
  }
  out->index_count = kept;
}

}  // namespace

int AVI_write_checkpoint(AviOutput *out) {
  // A pipe or a device gets its bytes in order, once: the header area stays as it went out.
  if (out->mode != AVI_MODE_WRITE || !out->file.seekable) return -1;
  uint8_t header[kHeaderAreaSize];
  AVI_build_header(out, out->position, out->position, false, header);
  // At offset 0, by itself: the chunks go on at position whatever becomes of this write, and a
  // header that did not go out whole leaves the last one standing (a partial one still ends its
  // sizes at chunks that are there).
  const platform::WritePart part = {header, sizeof header};
  if (platform::write_parts(&out->file, &part, 1, 0) != 0) {
    AVI_last_error = AVI_ERR_CLOSE;
    return -1;
  }
  return 0;
}

int AVI_close_output_file(AviOutput *out) {
  const int64_t movi_end = out->position;
  drop_entries_of_undeclared_audio(out);
  bool has_index = true;
  // Behind the last chunk, at position: never over a chunk, whatever failed before.
  if (AVI_put_chunk(out, "idx1", out->index, kIndexEntrySize * out->index_count) != 0) {
    AVI_last_error = AVI_ERR_WRITE_INDEX;
    has_index = false;
  }
  const int64_t file_end = out->position;

  uint8_t header[kHeaderAreaSize];
  AVI_build_header(out, movi_end, file_end, has_index, header);

  if (!out->file.seekable) {
    // The header area went out as zeros long ago.
    AVI_last_error = AVI_ERR_CLOSE;
    return -1;
  }
  const platform::WritePart part = {header, sizeof header};
  if (platform::write_parts(&out->file, &part, 1, 0) != 0) {
    // The file keeps its last checkpoint's header, which claims no index: its chunks play.
    AVI_last_error = AVI_ERR_CLOSE;
    (void)platform::set_file_size(&out->file, file_end);
    return -1;
  }
  if (platform::set_file_size(&out->file, file_end) != 0) AVI_last_error = AVI_ERR_CLOSE;
  return 0;
}

int AVI_release_output(AviOutput *out) {
  if (out == nullptr) return 0;
  const int result = out->mode == AVI_MODE_WRITE ? AVI_close_output_file(out) : 0;
  if (platform::close_output(&out->file, false) != 0) AVI_last_error = AVI_ERR_CLOSE;
  std::free(out->index);
  std::free(out);
  return result;
}

}  // namespace vx::avi
