// A camera's recording read back from a wall-clock time on, frame by frame, across the segments
// its index lists (and those listed while it is read): each video frame with its time on the
// wall clock (the segment's start, then its frames at the segment's own spacing, as export's
// clips place them), whether a player may begin at it, and whether it follows the frame before
// without a break (a new segment that starts later than the one before ended is an outage).
// Reading begins at the key frame at or before the time asked for. Segments are mapped one at a
// time, so that memory stays that of one segment whatever the recording's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/avi_layout.h"
#include "input/segment_index.h"
#include "input/video_codec.h"

namespace vxavi {

struct RecordedFrame {
  const uint8_t *data = nullptr;  // valid until the next call
  uint32_t size = 0;
  bool audio = false;    // a chunk of 16-bit PCM (8 kHz) that came after the frame before it
  int64_t ticks = 0;     // 90 kHz ticks of the wall clock since the Unix epoch (audio: its frame's)
  bool key = false;
  bool follows = true;   // false: a break in time before it (an outage, the first frame)
};

class RecordedFrames {
 public:
  // Throws Failure when the index lists nothing from from_ms on. audio: the audio chunks come
  // too, each after the frame it followed in the recording.
  RecordedFrames(std::string index_path, int64_t from_ms, bool audio = false);
  ~RecordedFrames();

  // The next frame; false at the end of what the index lists now (call again later for the
  // segments listed since).
  bool next(RecordedFrame &f);
  // The wall clock (ms) the next frame would have if the recording went on without a break.
  int64_t next_ms() const { return expected_ticks_ / 90; }
  // Whether the segment being read has an audio track.
  bool segment_has_audio() const { return walk_ != nullptr && layout_.audio_format.has_value(); }

  // A segment whose file is no longer on the disk but stored in a bucket (its line names the
  // object): next() returns false and this names it, with the wall clock to read it from (-1:
  // its start). The caller fetches a copy of its frames from then on, off its own thread if it
  // must not wait, and hands it to use_copy(); next() then goes on from it. Null: none wanted.
  const SegmentEntry *wanted() const { return wanted_ ? &current_ : nullptr; }
  // The segment the latest frame came from (nullptr before the first).
  const SegmentEntry *segment() const { return began_ ? &current_ : nullptr; }
  int64_t wanted_from_ms() const { return began_ || !done_.empty() ? -1 : from_ms_; }
  // The copy of the wanted segment at path, removed once read (or when this goes).
  void use_copy(const std::string &path);
  // The wanted segment cannot be had (its object is gone too): reading goes on after it.
  void pass_over_wanted();

 private:
  bool open_next_segment();
  void close_segment();
  void remember_done();

  std::string index_;
  int64_t from_ms_;
  bool audio_;
  int64_t last_ticks_ = 0;  // the latest frame's
  std::vector<SegmentEntry> done_;  // segments read, by start and file
  SegmentEntry current_;
  int fd_ = -1;
  const uint8_t *map_ = nullptr;
  uint64_t size_ = 0;
  std::unique_ptr<AviChunkWalk> walk_;
  AviLayout layout_;
  int64_t first_ticks_ = 0;
  double frame_ticks_ = 3600;
  int64_t expected_ticks_ = -1;
  bool began_ = false;        // a frame was handed on
  uint64_t skip_to_ = 0;      // the first segment's frame to begin at
  bool segment_first_ = false;
  CodecWatch codec_;
  bool wanted_ = false;
  std::string copy_;  // the wanted segment's copy, for the file current_ names
  std::string copy_for_;
};

}  // namespace vxavi
