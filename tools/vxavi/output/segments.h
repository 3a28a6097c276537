// A recording cut by the wall clock into segments: the index of closed segments (one JSON line
// each, appended with one write so that a reader never sees half a line), and the rules by
// which old segments are removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/timeline.h"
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

// The index line of a segment (with its newline).
std::string index_line(const SegmentEntry &e);
// The line that marks a listed segment removed (or, with why, no longer listed: "replaced") at
// wall time ms. It applies to the earlier lines of that file with that identity (of any identity
// when it has none).
std::string removed_line(const SegmentEntry &e, int64_t ms, const std::string &why = "");
// The same for a file name alone (no identity), with its object when given.
std::string removed_line(const std::string &file, int64_t ms, const std::string &object);

// The line of a time without recording (with its newline): from and to are wall clock ms,
// reason what ended the recording ("refused", "reset", "stalled", "closed", ...). Index readers
// pass over it as no segment and no foreign line.
std::string outage_line(int64_t from_ms, int64_t to_ms, const std::string &reason);

// Appends a line to the index at index_path, opened as IndexFile opens it, with one write and an
// fsync; throws Failure. For writers that hold no IndexFile.
void append_index_line(const std::string &index_path, const std::string &line);
// How the index names a file at path: relative to the index's folder when below it, else as given.
std::string index_name(const std::string &index_path, const std::string &path);
// The path of a file name the index holds (relative to the index's folder unless absolute).
std::string index_target(const std::string &index_path, const std::string &file);

// The parts of a name an index line may hold: relative, no "..", no empty or "." parts once
// normalised ("a//./b" is "a/b"); nothing for any other name.
std::optional<std::vector<std::string>> plain_parts(const std::string &name);
std::string joined_parts(const std::vector<std::string> &parts);
// The name of path relative to the folder below it, normalised as plain_parts has it; nothing when
// path is not below folder (both taken lexically from the working folder).
std::optional<std::string> name_below(const std::string &folder, const std::string &path);

// The index of a recording, open for appending: opened as every output is (no link followed, made
// with its folder when missing, a FIFO, device or hard-linked file refused), each line written with
// one write and forced to the disk (fsync) before it counts as written, so that a reader never
// sees half a line and a line that reached the index survives a power cut. The folder it is in
// stays open: the index names files relative to it.
class IndexFile {
 public:
  explicit IndexFile(const std::string &path);  // throws Failure
  ~IndexFile();
  IndexFile(const IndexFile &) = delete;
  IndexFile &operator=(const IndexFile &) = delete;
  const std::string &path() const { return path_; }
  const FolderRef &folder() const { return folder_; }
  // The index's segments as read_index gives them, from the very file that is appended to.
  std::vector<SegmentEntry> read(std::size_t *skipped = nullptr) const;
  // Appends a line; throws Failure (with the system's reason) when it cannot.
  void append(const std::string &line);

 private:
  std::string path_;
  FolderRef folder_;
  int fd_ = -1;
};

// The index's segments in their order, removal marks applied. A line that is no segment (a
// half-written one of a crashed writer, or a foreign line) is skipped and counted in *skipped.
// Throws Failure when the file cannot be read; a missing file is an empty index.
std::vector<SegmentEntry> read_index(const std::string &index_path, std::size_t *skipped = nullptr);
// The same from the index's text.
std::vector<SegmentEntry> parse_index(const std::string &text, std::size_t *skipped = nullptr);

// The path of a file the index names, for reading it. Older versions named a file outside the
// index's folder as it was given (from the working folder): such a line is read from there when
// nothing is at its name below the index's folder and the file there has the listed size.
std::string listed_path(const std::string &index_path, const SegmentEntry &e);
// Whether a listed segment's file is on the disk at path as it was recorded: a regular file of its
// size, and of its identity when the line has one (a file put at that name since is another).
bool segment_on_disk(const std::string &path, const SegmentEntry &e);
// A path made absolute and without "." or "..", as names are compared with the pattern.
std::string normal_path(const std::string &path);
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
  // Opens the index (when there is one) and reads it for segments of the same pattern made before.
  explicit SegmentRun(const RecordOptions &o);
  ~SegmentRun();

  // The wall clock of a video frame by its stamp: the first sets the clock (to --start-time or
  // the system clock as it arrives), later ones follow by their unwrapped stamps.
  int64_t frame_time(uint32_t stamp);
  // The wall clock for a segment that opens before any video frame (a stream of audio only).
  int64_t current_time();
  // The next video frame sets the clock again (at the clock function's time): a live source's
  // new segment, or a new connection whose stamps have nothing to do with the last one's.
  void reanchor();
  // Where "now" comes from (the system clock unless set): a live source gives the arrival of
  // the video frame with the stamp (null: of the latest record), so that neither the gap rule's
  // look-ahead nor a writer running behind shifts the times.
  void set_clock(std::function<int64_t(const uint32_t *stamp)> now) { now_ = std::move(now); }
  // Called with a segment's path before its file is made (a live source notes it, so that the
  // segment a killed process leaves unclosed is found again).
  void set_on_open(std::function<void(const std::string &)> f) { on_open_ = std::move(f); }

  // The file for a segment whose first frame is at ms, made in real folders below the run's
  // base (folders made, no link followed, no file of this run or of the user replaced without
  // -y); sets the next cut.
  struct Opened {
    std::string path;  // as shown to the user
    CreatedOutput created;
  };
  Opened open(int64_t ms, const std::vector<std::string> &inputs);
  // Whether a key frame at ms starts a new segment.
  bool cut_due(int64_t ms) const { return ms >= next_cut_; }

  // The segment opened last was closed (finished: its writer closed it): its index line is
  // written and the rules remove old ones. A file that is no longer where it was made is
  // reported and not listed.
  void closed(SegmentEntry entry, const CreatedOutput &created, bool finished = true);

  struct Closed {
    std::string path;
    SegmentEntry entry;
  };
  const std::vector<Closed> &made() const { return made_; }
  const std::vector<std::string> &removed() const { return removed_; }
  // A run that lasts for months forgets what it made and removed once the caller has seen it.
  void forget_made() {
    made_.clear();
    removed_.clear();
  }

 private:
  struct Tracked {
    SegmentEntry entry;
    std::string path;   // as shown
    FolderRef folder;   // the folder it was made in (null: reached again by its name)
  };
  void remove_old(const SegmentEntry &newest);
  void remove_folders_of(const std::string &file);
  void warn_once(const std::string &file, const std::string &why);

  static constexpr std::size_t kHeldFolders = 64;  // folders of tracked segments kept open

  const RecordOptions &o_;
  std::unique_ptr<IndexFile> index_;
  FolderRef base_;              // the index's folder, or the pattern's first folder without fields
  std::string base_shown_;      // as the user names it ("" for the working folder)
  std::string pattern_rel_;     // the pattern below the base, normalised
  std::string pattern_listed_;  // the pattern as the index names it
  bool anchored_ = false;
  int64_t anchor_ms_ = 0;
  int64_t anchor_ticks_ = 0;
  int64_t last_ms_ = 0;
  int64_t next_cut_ = 0;
  StampClock clock_;
  std::function<int64_t(const uint32_t *)> now_;
  std::function<void(const std::string &)> on_open_;
  std::vector<std::string> names_;    // every name (below the base) this run made
  std::vector<MadeFolder> folders_;   // folders this run made
  std::vector<Tracked> tracked_;      // segments the rules may remove, oldest first
  std::vector<SegmentEntry> listed_;  // the live lines of the index (for names made again)
  std::string open_name_;             // the open segment's name below the base
  FolderRef open_folder_;
  std::vector<Closed> made_;
  std::vector<std::string> removed_;
  std::vector<std::string> warned_;
};

}  // namespace vxavi
