// A recording cut by the wall clock into segments: the index of closed segments (one JSON line
// each, appended with one write so that a reader never sees half a line), and the rules by
// which old segments are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/timeline.h"

namespace vxavi {

// One closed segment as its index line holds it.
struct SegmentEntry {
  std::string file;      // as written in the index: relative to the index's folder when inside it
  int64_t start_ms = 0;  // wall clock of the first and last video frame
  int64_t end_ms = 0;
  int start_offset_minutes = 0;  // the offset from UTC its start is written at (the recorder's zone)
  uint64_t frames = 0;
  uint64_t key_frames = 0;
  double audio_seconds = 0;
  uint64_t bytes = 0;
  bool stamps_known = true;  // false for a segment rebuilt by repair: the file keeps no stamps
  uint32_t first_stamp = 0;
  uint32_t last_stamp = 0;
  std::string pattern;   // the name pattern that made it, named as file is (empty when not known)
  bool repaired = false;
  std::string object;    // s3://BUCKET/KEY the segment is stored as (empty: kept locally only)
  bool removed = false;  // a later line marks the file removed
};

// The index line of a segment (with its newline).
std::string index_line(const SegmentEntry &e);
// The line that marks a segment's file removed at wall time ms (and its object, when given).
std::string removed_line(const std::string &file, int64_t ms, const std::string &object = "");

// Appends a line with one write; throws Failure when it cannot.
void append_index_line(const std::string &index_path, const std::string &line);

// The index's segments in their order, removal marks applied. A line that is no segment (a
// half-written one of a crashed writer, or a foreign line) is skipped and counted in *skipped.
// Throws Failure when the file cannot be read; a missing file is an empty index.
std::vector<SegmentEntry> read_index(const std::string &index_path, std::size_t *skipped = nullptr);
// The same from the index's text.
std::vector<SegmentEntry> parse_index(const std::string &text, std::size_t *skipped = nullptr);

// How the index names a file at path: relative to the index's folder when inside it, else as given.
std::string index_name(const std::string &index_path, const std::string &path);
// The path of a file the index names.
std::string index_target(const std::string &index_path, const std::string &file);
// A path made absolute and without "." or "..", as names are compared with the pattern.
std::string normal_path(const std::string &path);

// The segments of an index that hold a span of wall-clock time, oldest first: from the last one
// that starts at or before from_ms (so a clip can start at the key frame that opens it) to the
// last one that starts at or before to_ms (to_ms < 0: to the end), removed ones left out, and
// where each one's frames fall on one 90 kHz clock from the first one's first frame.
struct SegmentSpan {
  std::vector<SegmentEntry> segments;
  std::vector<std::string> paths;
  int64_t base_ms = 0;               // wall clock of the first segment's first frame
  std::vector<int64_t> first_ticks;  // each segment's first frame after it
  std::vector<double> frame_ticks;   // between each segment's frames
};
// Throws Failure when the index lists nothing in the span.
SegmentSpan segments_for(const std::string &index_path, int64_t from_ms, int64_t to_ms);

// The removal rules; 0 leaves a rule out.
struct KeepRules {
  uint64_t count = 0;
  uint64_t bytes = 0;
  int64_t time_ms = 0;
  bool any() const { return count != 0 || bytes != 0 || time_ms != 0; }
};

// Of segments oldest first, how many of the oldest go so that the rules hold at wall time now_ms
// (the newest one always stays: it holds what was just recorded).
std::size_t segments_to_remove(const std::vector<SegmentEntry> &oldest_first, const KeepRules &rules, int64_t now_ms);

}  // namespace vxavi

namespace vxavi {

struct RecordOptions;

// The segments of one recording run: the wall clock of its frames, the names of its files, the
// index lines of the closed ones and the removal of old ones.
class SegmentRun {
 public:
  // Reads the index (when there is one) for segments of the same pattern made before.
  explicit SegmentRun(const RecordOptions &o);

  // The wall clock of a video frame by its stamp: the first sets the clock (to --start-time or
  // the system clock as it arrives), later ones follow by their unwrapped stamps.
  int64_t frame_time(uint32_t stamp);
  // The wall clock for a segment that opens before any video frame (a stream of audio only).
  int64_t current_time();

  // The path for a segment whose first frame is at ms (folders made, no file of this run or of
  // the user replaced without -y); sets the next cut.
  std::string open(int64_t ms, const std::vector<std::string> &inputs);
  // Whether a key frame at ms starts a new segment.
  bool cut_due(int64_t ms) const { return ms >= next_cut_; }

  // A segment was closed: its index line is written and the rules remove old ones.
  void closed(SegmentEntry entry, const std::string &path);

  struct Closed {
    std::string path;
    SegmentEntry entry;
  };
  const std::vector<Closed> &made() const { return made_; }
  const std::vector<std::string> &removed() const { return removed_; }

 private:
  const RecordOptions &o_;
  std::string pattern_abs_;
  bool anchored_ = false;
  int64_t anchor_ms_ = 0;
  int64_t anchor_ticks_ = 0;
  int64_t last_ms_ = 0;
  int64_t next_cut_ = 0;
  StampClock clock_;
  std::vector<std::string> names_;      // every path this run made
  std::vector<std::string> folders_;    // folders this run created
  std::vector<SegmentEntry> tracked_;   // segments the rules may remove, oldest first
  std::vector<std::string> tracked_paths_;
  std::vector<Closed> made_;
  std::vector<std::string> removed_;
};

}  // namespace vxavi
