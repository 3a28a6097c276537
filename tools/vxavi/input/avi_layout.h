// An AVI recording as the library lays it out, read the same way by every command: the header area
// (zeros until the first checkpoint, then the header of the last checkpoint, and the closed file's
// header once it is closed), the "movi" chunks ("00db" video frames, "01wb" 16-bit PCM) and the
// "idx1" index. A file that was not closed is read to its last whole chunk, past the movie size
// its checkpoint header tells; the chunks beyond the last checkpoint are counted so that each
// command can say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tool_surface.h"

namespace vxavi {

// Bounds-checked little-endian fields of a mapped file: 0, or no tag, past its end.
struct AviBytes {
  const uint8_t *data;
  uint64_t size;
  uint32_t u32(uint64_t o) const { return o <= size && size - o >= 4 ? load_le32(data + o) : 0; }
  uint16_t u16(uint64_t o) const { return o <= size && size - o >= 2 ? load_le16(data + o) : 0; }
  bool tag(uint64_t o, const char *t) const;
  std::string tag_text(uint64_t o) const;
};

// What a file's first bytes say it is. One test for every command.
enum class AviStart {
  kNotAvi,    // neither an AVI file nor a recording's chunks
  kRiff,      // "RIFF" ... "AVI ": a checkpoint header, a closed file, or another program's AVI
  kZero,      // a zero header area in front of a recording's chunk: killed before its first checkpoint
  kDamaged,   // neither, but a recording's chunk at the end of the header area (repair takes it)
};

// The bytes of a file's start that avi_start looks at: the header area and the first chunk header.
constexpr std::size_t kAviStartBytes = avi::kHeaderAreaSize + 8;

// head: the file's first bytes (up to kAviStartBytes; fewer when the file is shorter).
AviStart avi_start(const uint8_t *head, std::size_t n);
// Whether a recording's chunk ("00db", "01wb", or the index "idx1") begins where the header area
// ends, as in every file the library writes.
bool chunk_behind_header_area(const uint8_t *head, std::size_t n);
// An AVI file in its own right: RIFF, or a recording killed before its first header.
inline bool is_avi(AviStart s) { return s == AviStart::kRiff || s == AviStart::kZero; }

struct AviAudioFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  uint16_t block_align = 0;
};

// What the header area tells, and where the chunks lie.
struct AviLayout {
  AviStart start = AviStart::kNotAvi;
  uint64_t file_size = 0;
  // The main header ("avih"), when there is one.
  bool has_main_header = false;
  uint32_t microseconds_per_frame = 0;
  uint32_t flags = 0;
  uint32_t total_frames = 0;  // at the last checkpoint, or at close
  uint32_t streams = 0;
  uint32_t width = 0, height = 0;
  int stream_lists = 0;                     // "strl" lists
  std::optional<std::string> compressor;    // the video stream's handler
  std::optional<AviAudioFormat> audio_format;
  // The "movi" list: where its chunks begin and where the header says it ends.
  bool has_movie_list = false;
  uint64_t movi_begin = avi::kHeaderAreaSize;
  uint64_t movi_end = 0;
  // Where the header says the movie list ends, padded: where a closed file's "idx1" begins. It
  // may lie past the bytes read (a reader that has only the header area).
  uint64_t movi_told_end = 0;
  uint64_t index_offset = 0;  // of the "idx1" chunk; 0 when there is none

  // Closed: the header written at close, which says the file has its index. A checkpoint header
  // does not, and a zero header area tells nothing.
  bool closed() const { return start == AviStart::kRiff && (flags & kHasIndexFlag) != 0; }
  // Where the chunks end: the movie list's end for a closed file; for any other the end of the
  // file, as the chunks written after the last checkpoint lie beyond the size it tells.
  uint64_t chunks_end() const { return closed() ? movi_end : file_size; }
  // The frame rate the header tells (0 when it tells none).
  double header_rate() const { return microseconds_per_frame > 0 ? 1e6 / microseconds_per_frame : 0.0; }

  static constexpr uint32_t kHasIndexFlag = 0x10;  // avih dwFlags: the file has idx1
};

// The header area of the size bytes at data (the whole file, mapped, or its header area alone).
AviLayout read_avi_layout(const uint8_t *data, uint64_t size);

// One entry of the "idx1" index: the chunk's tag, its flags, where it lies (as the entry counts:
// from the file's start as this library writes it, or from the "movi" fourcc as other writers do)
// and its size.
struct AviIndexEntry {
  char tag[4] = {};
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string tag_text() const { return std::string(tag, 4); }
  bool video() const { return tag_text() == "00db"; }
  bool key_frame() const { return (flags & avi::kIndexFlagKeyFrame) != 0; }
};

// The "idx1" chunk whose header is at offset at of bytes, its entries read in place.
class AviIndexEntries {
 public:
  AviIndexEntries(const AviBytes &bytes, uint64_t at);
  // Whether an "idx1" chunk header lies there.
  bool present() const { return present_; }
  // The entries its size tells, and those of them the bytes hold whole.
  uint32_t told() const { return told_; }
  uint64_t whole() const { return whole_; }
  // Entry i (below whole()).
  AviIndexEntry operator[](uint64_t i) const;

 private:
  AviBytes bytes_;
  uint64_t at_;
  bool present_ = false;
  uint32_t told_ = 0;
  uint64_t whole_ = 0;
};

// What a walk over the chunks does with a chunk that is no frame and no PCM.
enum class AviDamage {
  // Ends at it: the chunks as a reader of the file meets them, in order (inspect).
  kStopAtForeign,
  // Steps over any chunk that lies whole in the file; ends at the first that does not (export).
  kStopAtTruncation,
  // Steps over a whole chunk of another kind that a chunk follows, and past damage (bytes that are
  // no chunk, a size no chunk of its kind has) to the next whole chunk behind it (repair).
  kResync,
};

// One chunk of the movie data, as a record: a video frame stamped at the file's frame rate, or a
// run of PCM.
struct AviChunk {
  bool video = false;
  uint64_t offset = 0;  // of its chunk header
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  uint64_t frame = 0;  // a frame's number among the frames; for PCM, the frames before it
};

// Why a walk ended.
struct AviStop {
  enum Kind {
    kEnd,         // the end of the chunks (the movie list of a closed file, else the file)
    kIndex,       // the "idx1" chunk
    kForeign,     // a chunk of another kind (kStopAtForeign)
    kTruncated,   // a chunk (or its header) that the file does not hold whole
  } kind = kEnd;
  uint64_t offset = 0;
  char tag[4] = {};
  bool printable_tag = false;   // the tag is four printable characters
  bool partial_header = false;  // kTruncated: fewer than a chunk header's 8 bytes were left
};

// The recording's chunks in file order, under a damage policy.
class AviChunkWalk {
 public:
  // fd: the file, for kResync to pass over the holes of a sparse file (-1: none).
  AviChunkWalk(const uint8_t *data, uint64_t size, const AviLayout &layout, AviDamage damage, int fd = -1);
  // Begins at the end of the header area whatever the header says (repair's rule).
  AviChunkWalk &from_header_area_end();

  // The next chunk; false when the walk has ended (stop() says why).
  bool next(AviChunk &chunk);
  const AviStop &stop() const { return stop_; }
  uint64_t position() const { return at_; }

  uint64_t frames() const { return frames_; }
  uint64_t audio_chunks() const { return audio_chunks_; }
  uint64_t audio_bytes() const { return audio_bytes_; }
  uint64_t foreign_chunks() const { return foreign_; }  // stepped over
  const SkipTally &damaged() const { return damaged_; }   // looked past (kResync)

 private:
  bool end_with(AviStop::Kind kind);
  uint64_t find_next_chunk(uint64_t from) const;
  bool chunk_or_end_at(uint64_t offset) const;
  uint64_t next_data(uint64_t offset) const;

  const uint8_t *data_;
  uint64_t size_;
  uint64_t end_;
  AviDamage damage_;
  int fd_;
  uint64_t at_;
  bool done_ = false;
  AviStop stop_;
  uint64_t frames_ = 0, audio_chunks_ = 0, audio_bytes_ = 0, foreign_ = 0;
  SkipTally damaged_;
};

// The frames a file holds beyond its last checkpoint header (all of them behind a zero header);
// 0 for a closed file.
uint64_t frames_after_checkpoint(const AviLayout &layout, uint64_t frames);

}  // namespace vxavi
