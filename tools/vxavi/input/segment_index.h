// The index of a recording cut into segments, as it is read: one JSON line per closed segment,
// removal marks applied, lines that are no segment counted and passed over; the names an index
// line may hold; the segments that hold a span of wall-clock time, for a clip. The lines are
// written by output/segments.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/output_guard.h"

namespace vxavi {

// One closed segment as its index line holds it.
struct SegmentEntry {
  std::string file;      // as written in the index: relative to the index's folder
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
  FileIdentity id;       // the file as it was made (unknown in lines of older versions)
  bool finished = true;  // false: the file could not be closed (a full disk); its chunks are there
  bool repaired = false;
  std::string repaired_from;  // the unclosed file a repaired one was rebuilt from, named as file is
  std::string object;    // s3://BUCKET/KEY the segment is stored as (empty: kept locally only)
  bool removed = false;  // a later line marks the file removed
};

// The index's segments in their order, removal marks applied. A line that is no segment (a
// half-written one of a crashed writer, or a foreign line) is skipped and counted in *skipped.
// Throws Failure when the file cannot be read; a missing file is an empty index.
std::vector<SegmentEntry> read_index(const std::string &index_path, std::size_t *skipped = nullptr);
// The same from the index's text.
std::vector<SegmentEntry> parse_index(const std::string &text, std::size_t *skipped = nullptr);

// A time a live recorder could not record, as its index lists it (a line of its own, which
// read_index passes over): from and to on the wall clock, and what ended the recording (the
// recorder's word: "refused", "reset", "closed", "stalled", ...; empty when it gave none).
struct OutageEntry {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  std::string reason;
};
// The index's outages in their order; lines that are no outage are passed over. Throws Failure
// as read_index does.
std::vector<OutageEntry> read_outages(const std::string &index_path);
std::vector<OutageEntry> parse_outages(const std::string &text);

// The path of a file name the index holds (relative to the index's folder unless absolute).
std::string index_target(const std::string &index_path, const std::string &file);

// The parts of a name an index line may hold: relative, no "..", no empty or "." parts once
// normalised ("a//./b" is "a/b"); nothing for any other name.
std::optional<std::vector<std::string>> plain_parts(const std::string &name);
std::string joined_parts(const std::vector<std::string> &parts);
// The name of path relative to the folder below it, normalised as plain_parts has it; nothing when
// path is not below folder (both taken lexically from the working folder).
std::optional<std::string> name_below(const std::string &folder, const std::string &path);

// The path of a file the index names, for reading it. Older versions named a file outside the
// index's folder as it was given (from the working folder): such a line is read from there when
// nothing is at its name below the index's folder and the file there has the listed size.
std::string listed_path(const std::string &index_path, const SegmentEntry &e);
// A path made absolute and without "." or "..", as names are compared with the pattern.
std::string normal_path(const std::string &path);
// Whether a listed segment's file is on the disk at path as it was recorded: a regular file of its
// size, and of its identity when the line has one (a file put at that name since is another).
bool segment_on_disk(const std::string &path, const SegmentEntry &e);
// The time of a name the pattern made, also with the "-001" a taken name gets; nothing when the
// pattern cannot have made it.
std::optional<int64_t> time_from_segment_name(const std::string &pattern, const std::string &name, int64_t fallback_ms);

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

}  // namespace vxavi
