#include "avi/avi_output.h"

#include <cstdlib>
#include <cstring>

#include "avi/avi_errors.h"
#include "common/byte_order.h"
#include "platform/platform.h"

namespace vx::avi {

AviOutput *AVI_create_output_file(const char *path) {
  auto *out = static_cast<AviOutput *>(std::calloc(1, sizeof(AviOutput)));
  if (out == nullptr) {
    AVI_last_error = AVI_ERR_NO_MEM;
    return nullptr;
  }
  out->width = 1920;
  out->height = 1080;
  out->frame_rate = 25.0;
  std::memcpy(out->compressor, "H264", 5);

  if (platform::open_output(path, &out->file) != 0) {
    AVI_last_error = AVI_ERR_OPEN;
    std::free(out);
    return nullptr;
  }
  static const uint8_t zeros[kHeaderAreaSize] = {};
  const platform::WritePart area = {zeros, sizeof zeros};
  if (platform::write_parts(&out->file, &area, 1, 0) != 0) {
    // The file exists but cannot hold even its header area: creation fails as a file that
    // could not be made usable. Nothing of the header area stays: a file that was there is left
    // empty, one that this open created goes again.
    AVI_last_error = AVI_ERR_OPEN;
    if (out->file.created_path == nullptr && out->file.seekable) (void)platform::set_file_size(&out->file, 0);
    (void)platform::close_output(&out->file, true);
    std::free(out);
    return nullptr;
  }
  platform::forget_created(&out->file);
  out->position = kHeaderAreaSize;
  out->mode = AVI_MODE_WRITE;
  return out;
}

int AVI_put_chunk(AviOutput *out, const char *tag, const void *data, int32_t length) {
  uint8_t chunk_header[8];
  store_fourcc(chunk_header, tag);
  store_le32(chunk_header + 4, static_cast<uint32_t>(length));
  static const uint8_t pad = 0;
  const bool odd = (length & 1) != 0;

  // One gathered write at the chunk's offset: a chunk reported written is in the file (the
  // system has it), and a failure is reported by the chunk that met it. What a failed write left
  // behind position is overwritten by the next chunk or cut off at close.
  const platform::WritePart parts[3] = {
      {chunk_header, sizeof chunk_header}, {data, length > 0 ? static_cast<size_t>(length) : 0}, {&pad, odd ? 1u : 0u}};
  if (platform::write_parts(&out->file, parts, 3, out->position) != 0) {
    if (!out->file.seekable) out->broken = true;
    AVI_last_error = AVI_ERR_WRITE;
    return -1;
  }
  out->position += 8 + length + (odd ? 1 : 0);
  return 0;
}

int AVI_append_index_entry(AviOutput *out, const char *tag, uint32_t flags, uint32_t offset,
                           uint32_t size) {
  if (out->index_count >= out->index_capacity) {
    const int64_t capacity = static_cast<int64_t>(out->index_capacity) + kIndexGrowth;
    const size_t bytes = static_cast<size_t>(capacity) * kIndexEntrySize;
    auto *grown = static_cast<uint8_t *>(std::realloc(out->index, bytes));
    if (grown == nullptr) {
      AVI_last_error = AVI_ERR_NO_MEM;
      return -1;
    }
    out->index = grown;
    out->index_capacity = static_cast<int32_t>(capacity);
  }
  uint8_t *entry = out->index + static_cast<size_t>(out->index_count) * kIndexEntrySize;
  store_fourcc(entry, tag);
  store_le32(entry + 4, flags);
  store_le32(entry + 8, offset);
  store_le32(entry + 12, size);
  ++out->index_count;
  return 0;
}

namespace {

// The size the file would have if this chunk were its last: the chunk's header and data, the
// "idx1" header, and 16 bytes for every index entry including the new one (a pad byte is not
// counted).
bool exceeds_size_limit(const AviOutput *out, int32_t length) {
  const int64_t size = static_cast<int64_t>(out->position) +
                       int64_t{kIndexEntrySize} * (static_cast<int64_t>(out->index_count) + 2) +
                       length;
  return size > kFileSizeLimit;
}

// The checks that come before anything is written: reading mode (error 7), an output that cannot
// seek and lost part of a chunk (error 4) and the size limit (error 1), which once met refuses every later
// chunk, however small.
bool chunk_allowed(AviOutput *out, const void *data, int32_t length) {
  if (out->mode == AVI_MODE_READ) {
    AVI_last_error = AVI_ERR_NOT_PERM;
    return false;
  }
  if (length < 0 || (data == nullptr && length > 0)) {
    AVI_last_error = AVI_ERR_WRITE;
    return false;
  }
  if (out->broken) {
    AVI_last_error = AVI_ERR_WRITE;
    return false;
  }
  if (out->size_limit_reached || exceeds_size_limit(out, length)) {
    out->size_limit_reached = true;
    AVI_last_error = AVI_ERR_SIZELIMIT;
    return false;
  }
  return true;
}

// The index entry first, then the chunk.
int put_indexed_chunk(AviOutput *out, const char *tag, uint32_t flags, const void *data,
                      int32_t length) {
  if (AVI_append_index_entry(out, tag, flags, static_cast<uint32_t>(out->position),
                             static_cast<uint32_t>(length)) != 0)
    return -1;
  if (AVI_put_chunk(out, tag, data, length) != 0) {
    // The chunk is not in the file, so its entry must not be either: an entry that points at
    // whatever the next chunk writes there would misdescribe the file.
    --out->index_count;
    return -1;
  }
  return 0;
}

}  // namespace

int AVI_put_video_frame(AviOutput *out, const void *data, int32_t length, bool key_frame) {
  if (!chunk_allowed(out, data, length)) return -1;
  const uint32_t flags = key_frame ? kIndexFlagKeyFrame : 0;
  if (put_indexed_chunk(out, "00db", flags, data, length) != 0) return -1;
  ++out->video_frames;
  return 0;
}

int AVI_put_audio_chunk(AviOutput *out, const void *data, int32_t length) {
  if (!chunk_allowed(out, data, length)) return -1;
  if (put_indexed_chunk(out, "01wb", 0, data, length) != 0) return -1;
  out->audio_bytes += length;
  return 0;
}

void AVI_set_audio_format(AviOutput *out, const AviAudioFormat &format) {
  if (out->mode == AVI_MODE_READ) return;
  out->audio_format = format.format_tag;
  out->audio_channels = format.channels;
  out->audio_rate = format.sample_rate;
  out->audio_bits = format.bits_per_sample;
}

void AVI_set_frame_rate(AviOutput *out, double frame_rate) {
  if (out->mode == AVI_MODE_READ) return;
  out->frame_rate = frame_rate;
}

void AVI_set_video_size(AviOutput *out, int32_t width, int32_t height) {
  if (out->mode == AVI_MODE_READ) return;
  out->width = width;
  out->height = height;
}

void AVI_set_compressor(AviOutput *out, const char *fourcc) {
  if (out->mode == AVI_MODE_READ) return;
  std::memcpy(out->compressor, fourcc, 4);
  out->compressor[4] = '\0';
}

int AVI_output_descriptor(const AviOutput *out) { return platform::descriptor_of(&out->file); }

}  // namespace vx::avi
