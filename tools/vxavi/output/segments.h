// A recording cut by the wall clock into segments, as it is written: the lines of the index of
// closed segments (one JSON line each, appended with one write so that a reader never sees half a
// line), the segments of one recording run, and the rules by which old segments are removed. The
// index is read with input/segment_index.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/segment_index.h"
#include "output/output_guard.h"
#include "timing/timeline.h"

namespace vxavi {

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
