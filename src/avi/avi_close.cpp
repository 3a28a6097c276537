// Finishing an output: the "idx1" chunk, the header over the reserved area, the final size.
#include <cstdio>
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
  if (out->mode != AVI_MODE_WRITE || out->position_lost) return -1;
  uint8_t header[kHeaderAreaSize];
  AVI_build_header(out, out->position, out->position, false, header);
  // Every chunk has been flushed on its own, so nothing waits in the buffer: the header goes out
  // in one write of its own, and the file goes back behind the last chunk.
  if (std::fseek(out->file, 0, SEEK_SET) != 0) {
    // Nothing moved (a file that cannot seek, such as a pipe): the header stays as it was.
    std::clearerr(out->file);
    return -1;
  }
  int result = 0;
  if (std::fwrite(header, 1, sizeof header, out->file) != sizeof header || std::fflush(out->file) != 0) {
    std::clearerr(out->file);
    AVI_last_error = AVI_ERR_CLOSE;
    result = -1;
  }
  if (std::fseek(out->file, out->position, SEEK_SET) != 0) {
    // The next chunk would land in the wrong place: no chunk is written any more.
    out->position_lost = true;
    AVI_last_error = AVI_ERR_WRITE;
    return -1;
  }
  return result;
}

int AVI_close_output_file(AviOutput *out) {
  const int64_t movi_end = out->position;
  drop_entries_of_undeclared_audio(out);
  bool has_index = true;
  if (AVI_put_chunk(out, "idx1", out->index, kIndexEntrySize * out->index_count) != 0) {
    AVI_last_error = AVI_ERR_WRITE_INDEX;
    has_index = false;
  }
  const int64_t file_end = out->position;

  uint8_t header[kHeaderAreaSize];
  AVI_build_header(out, movi_end, file_end, has_index, header);

  const int seek = std::fseek(out->file, 0, SEEK_SET);
  if (seek != 0) {
    AVI_last_error = AVI_ERR_CLOSE;
    return seek < 0 ? seek : -1;
  }
  if (std::fwrite(header, 1, sizeof header, out->file) != sizeof header ||
      std::fflush(out->file) != 0) {
    AVI_last_error = AVI_ERR_CLOSE;
    return -1;
  }
  if (platform::set_file_size(out->file, file_end) != 0) AVI_last_error = AVI_ERR_CLOSE;
  return 0;
}

int AVI_release_output(AviOutput *out) {
  if (out == nullptr) return 0;
  const int result = out->mode == AVI_MODE_WRITE ? AVI_close_output_file(out) : 0;
  if (std::fclose(out->file) != 0) AVI_last_error = AVI_ERR_CLOSE;
  std::free(out->file_buffer);  // only once the file that used it is closed
  std::free(out->index);
  std::free(out);
  return result;
}

}  // namespace vx::avi
