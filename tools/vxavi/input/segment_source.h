// The segments of a recording's index that hold a span of wall-clock time, read back as camera
// records: each video chunk a video packet at its time on one 90 kHz clock from the first
// segment's first frame, each audio chunk a packet of the recording's 16-bit PCM (as an AVI
// recording's are taken by the export: Exporter::set_avi_input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/segments.h"
#include "tool_surface.h"

namespace vxavi {

struct SegmentSpan {
  std::vector<SegmentEntry> segments;  // oldest first
  std::vector<std::string> paths;
  int64_t base_ms = 0;                 // wall clock of the first segment's first frame
};

// The listed, not removed segments from the last one that starts at or before from_ms (so the
// clip can start at the key frame that opens it) to the last one that starts at or before to_ms
// (to_ms < 0: to the end). Throws Failure when none holds the span.
SegmentSpan segments_for(const std::string &index_path, int64_t from_ms, int64_t to_ms);

class SegmentRecords {
 public:
  explicit SegmentRecords(const SegmentSpan &span) : span_(span) {}
  ~SegmentRecords();
  SegmentRecords(const SegmentRecords &) = delete;
  SegmentRecords &operator=(const SegmentRecords &) = delete;

  // The next record (valid until the next call); false after the last segment.
  bool next(StreamRecord &r);
  uint64_t bytes_read() const { return bytes_; }

 private:
  bool open_next();

  const SegmentSpan &span_;
  std::size_t at_ = 0;  // the segment after the open one
  std::FILE *f_ = nullptr;
  std::string path_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  int64_t first_ticks_ = 0;  // the open segment's first frame on the clip's clock
  double frame_ticks_ = 0;   // between its frames
  uint64_t frame_ = 0;
  uint64_t samples_ = 0;     // of its audio so far
  uint64_t bytes_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace vxavi
