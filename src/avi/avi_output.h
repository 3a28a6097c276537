// The AVI writer: one output file with a reserved 2048-byte header area, "00db" and "01wb"
// chunks appended front to back, an in-memory "idx1" index, and the header written at close.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vx::avi {

constexpr int32_t kHeaderAreaSize = 2048;       // zeros until the header is written at close
constexpr int32_t kMoviListOffset = 2036;       // "LIST" of the movie list in the header
constexpr int32_t kMoviListTypeOffset = 2044;   // "movi"; the chunks follow it at 2048
constexpr int64_t kFileSizeLimit = 2000000000;  // bytes, counting the index that will follow
constexpr int32_t kIndexEntrySize = 16;         // tag, flags, offset, size
constexpr int32_t kIndexGrowth = 4096;          // entries added each time the index is full

constexpr uint32_t kIndexFlagKeyFrame = 0x10;  // AVIIF_KEYFRAME

enum AviMode : int32_t { AVI_MODE_WRITE = 0, AVI_MODE_READ = 1 };

struct AviOutput {
  // Opened for writing only; every write names its offset (position, or 0 for the header), so
  // that a header rewrite never moves where the next chunk goes.
  platform::OutputFile file;
  int32_t mode;
  int32_t width;
  int32_t height;
  double frame_rate;
  char compressor[5];
  int32_t video_frames;
  int32_t audio_format;
  int32_t audio_channels;
  int32_t audio_rate;
  int32_t audio_bits;
  int32_t audio_bytes;
  int32_t position;
  int32_t index_count;
  int32_t index_capacity;
  // index_capacity entries of kIndexEntrySize bytes each, little-endian, exactly as "idx1" holds them.
  uint8_t *index;
  // Set by the first chunk refused for the size limit: every later chunk is refused too, so that
  // the movie data stays a prefix of what was given (no frame behind one that is missing).
  bool size_limit_reached;
  // Set when a write to an output that cannot seek (a pipe, a device) failed: part of a chunk may
  // have gone out and cannot be taken back, so every later chunk is refused (error 4).
  bool broken;
};

// Creates or empties the file (opened for writing only, see platform::open_output) and reserves
// the header area. Returns null with error 8 (no memory) or 2 (the file cannot be created or its
// header area written); a file that this call created and whose header area could not be written
// is removed again (never a symbolic link at the path, nor a file that was there before).
AviOutput *AVI_create_output_file(const char *path);

// Writes one chunk at the current position, in one gathered write: tag, length, data and a pad
// byte for odd lengths. Returns 0, or -1 with error 4 after a short write (position stays, so the
// next chunk goes over what this one left; on an output that cannot seek nothing more goes out).
int AVI_put_chunk(AviOutput *out, const char *tag, const void *data, int32_t length);

// Appends one index entry, growing the index by kIndexGrowth entries when it is full.
// Returns 0, or -1 with error 8 (the index is unchanged).
int AVI_append_index_entry(AviOutput *out, const char *tag, uint32_t flags, uint32_t offset,
                           uint32_t size);

// One "00db" chunk with its index entry, flagged as a key frame when key_frame is set (what a
// frame is, the caller decides). Returns 0, or -1 with error 7, 1, 8 or 4.
int AVI_put_video_frame(AviOutput *out, const void *data, int32_t length, bool key_frame);

// One "01wb" chunk with its index entry (a length of 0 is valid). Returns 0, or -1 with error 7,
// 1, 8 or 4.
int AVI_put_audio_chunk(AviOutput *out, const void *data, int32_t length);

// The audio track's format, as the header's "strf" WAVEFORMAT carries it.
struct AviAudioFormat {
  int32_t format_tag;  // 1: PCM
  int32_t channels;
  int32_t sample_rate;
  int32_t bits_per_sample;
};

// What the header will say at close. An output in reading mode is left as it is. A file gets an
// audio stream header only when its audio format has channels and audio chunks were written.
void AVI_set_audio_format(AviOutput *out, const AviAudioFormat &format);
void AVI_set_frame_rate(AviOutput *out, double frame_rate);
void AVI_set_video_size(AviOutput *out, int32_t width, int32_t height);
// The video compressor code (four characters) of the stream header and the bitmap header.
void AVI_set_compressor(AviOutput *out, const char *fourcc);

// True when the header declares an audio stream: audio parameters set and PCM bytes written.
bool AVI_has_audio_stream(const AviOutput *out);

// Writes the header for what the file holds so far over the header area, without "idx1" (the
// header does not claim one): the "RIFF" and "movi" sizes end at the last chunk written, so that
// a file whose writer never closes it is an AVI file up to that chunk. One positioned write of
// the header area: where the next chunk goes does not move and nothing is read. Returns 0, or -1
// when the header could not be written (error 6; the chunks go on as before and close writes the
// header again), and -1 without an error on an output that cannot seek (nothing is written).
int AVI_write_checkpoint(AviOutput *out);

// Appends "idx1", writes the header and cuts the file to its final size. Without an audio stream
// the "01wb" entries are left out of "idx1". Returns 0, or negative when the header could not be
// written (error 6).
int AVI_close_output_file(AviOutput *out);

// Finishes an output in writing mode, closes the file and frees everything.
// Returns the result of AVI_close_output_file, or 0 for an output in reading mode.
int AVI_release_output(AviOutput *out);

// The microseconds per frame that the header carries for a frame rate: rounded to nearest, and
// 40000 (25 frames per second) when the rate is not a finite number of at least 0.001 or when it
// would round to 0 (above about 2,000,000 frames per second), so that players always see a valid
// stream rate.
uint32_t AVI_microseconds_per_frame(double frame_rate);

// The POSIX descriptor of the output's file (-1 on Windows), for callers that check what the
// open reached.
int AVI_output_descriptor(const AviOutput *out);

// Builds the 2048-byte header for the output's current fields. movi_end is P, the file offset
// where the movie data ends; file_end is F; has_index says whether "idx1" was written.
void AVI_build_header(const AviOutput *out, int64_t movi_end, int64_t file_end, bool has_index,
                      uint8_t header[kHeaderAreaSize]);

}  // namespace vx::avi
