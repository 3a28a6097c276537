// The splitting writer: whole records into AVI files through the library (output/library_file.h),
// the way a split muxer wraps a muxer. A new file begins before one would pass --split-size, or
// at the first key frame at or after a boundary of the wall clock (--segment-time), and every
// new file begins at a key frame with the stream's parameter sets in front.
//
// What is held in memory: with --segment-time alone (or one file) nothing, every record goes into
// the file as it comes (a cut by time needs no look-ahead). With --split-size the group of
// pictures from one key frame to the next waits, so that a file can end before the group that
// would take it past the size.
//
// A cut at a key frame of an open group (an H.264 recovery-point I picture, an H.265 CRA
// picture): the pictures behind it that are shown before it may refer to the group before, and
// a decoder that starts at the key frame drops them. So when such leading pictures follow, the
// file before the cut ends with the key frame and them (where they decode), and the next file
// begins with the key frame without them: every frame of every file decodes, and the key frame
// is in both. To know, the records from the key frame wait until the first picture behind it
// that is not a leading one (with --segment-time alone: a few frames).
//
// Every closed file is reported to the ClosedHook (after a segment's index line is written and
// the --keep rules ran), so that an uploader or a server can take it from there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/parameter_sets.h"
#include "input/record_source.h"
#include "cli/tool.h"
#include "input/video_codec.h"
#include "output/library_file.h"
#include "output/segments.h"
#include "tool_surface.h"

namespace vxavi {

struct RecordOptions;

// The largest file the library writes.
constexpr uint64_t kLibraryLimit = avi::kFileSizeLimit;

// A file the writer closed (ClosedHook, in cli/tool.h, is called with it).
struct ClosedFile {
  std::string path;
  FileStats stats;          // what reached it
  uint64_t key_frames = 0;  // by the key-frame rule (the AVI index flags the same)
  bool segment = false;     // a segment of --segment-time: entry is its index line
  SegmentEntry entry;
};

class SplittingWriter {
 public:
  // The first file opens now (segments: with their first record). run: the segments of an
  // earlier writer of the same camera that go on here (a live source reconnecting); null: a run
  // of its own. Throws Failure.
  explicit SplittingWriter(const RecordOptions &o, ClosedHook on_closed = {}, std::unique_ptr<SegmentRun> run = nullptr);
  ~SplittingWriter();

  // One whole record (no marker). camera_stamp: the stamp the camera gave it, which the wall
  // clock of segments follows, jumps and all (the gap filler may have moved the record's own);
  // a live source's segments follow the record's own stamp.
  void put(const StreamRecord &r, uint32_t camera_stamp);
  void put(const StreamRecord &r) { put(r, r.time_stamp); }

  // One file only: the stream's bytes as they came, and the records they carry, counted.
  void write_raw(const uint8_t *data, std::size_t n);
  void count(const StreamRecord &r);
  // The video's codec name ("H.264", "H.265"); null before any video frame.
  const char *codec_name() const { return saw_video_ ? vxavi::codec_name(codec_.codec) : nullptr; }

  // Closes what is open; returns every file in its order.
  const std::vector<ClosedFile> &finish();

  uint64_t frames() const;
  std::size_t files() const { return closed_.size() + (current_ ? 1 : 0); }
  // Whether a group of pictures was longer than --split-size, so that a file grew past it.
  bool grew_past_size() const { return grew_past_size_; }
  const SegmentRun *segments() const { return segments_.get(); }
  SegmentRun *segments() { return segments_.get(); }
  std::unique_ptr<SegmentRun> take_segments() { return std::move(segments_); }
  // The file opened last (being written, or closed by a write failure); "" before any.
  const std::string &current_path() const { return last_path_; }
  // A writer that runs for months keeps no list of every file it closed (the hook had them).
  void forget_closed() { closed_.clear(); }

 private:
  struct Part;
  // A video frame as the writer judges it once.
  struct Frame {
    bool key = false;
    bool open = false;     // a key frame of an open group
    bool leading = false;  // behind the last open key frame in decoding order, shown before it
    int64_t wall = -1;     // segments: its wall clock
  };
  struct Pending {
    OwnedRecord record;
    Frame frame;
    uint32_t camera_stamp = 0;
    bool carried = false;  // a leading picture the file before the cut took
  };

  void watch(const StreamRecord &r);
  Frame judge(const StreamRecord &r, uint32_t camera_stamp);
  void put_as_it_comes(const StreamRecord &r, const Frame &f);
  void put_grouped(const StreamRecord &r, const Frame &f);
  void flush_group();
  void resolve_held();
  void cut_before(std::vector<Pending> &records, uint64_t room);
  void feed(std::vector<Pending> &records);
  void clear_group();
  uint64_t reserve() const { return sets_.size() + 1; }
  bool current_has_chunks() const;

  void write(const StreamRecord &r, const Frame &f, int64_t wall);
  void write_to(Part &part, const StreamRecord &r, const Frame &f);
  void close(bool check = true);
  void start_clock_again(std::vector<Pending> &records);
  void open_next(int64_t wall);

  const RecordOptions &o_;
  const uint64_t limit_;
  ClosedHook on_closed_;
  std::unique_ptr<SegmentRun> segments_;
  ParameterSets sets_;
  CodecWatch codec_;
  bool saw_video_ = false;
  DisplayOrder order_;
  LeadingPictures leading_;
  std::unique_ptr<Part> current_;
  std::size_t opened_ = 0;
  std::vector<ClosedFile> closed_;
  // --split-size: the group of pictures waiting, and what it adds to a file.
  std::vector<Pending> group_;
  uint64_t group_bytes_ = 0;
  uint64_t group_chunks_ = 0;
  bool group_too_big_ = false;
  bool grew_past_size_ = false;
  bool cut_pending_ = false;  // a segment boundary passed: the group begins the next file
  // The open key frame that begins the group and its leading pictures, and the most room such
  // a run took (kept free in every file, so that a cut can carry it).
  uint64_t carry_bytes_ = 0;
  uint64_t carry_chunks_ = 0;
  uint64_t carry_reserve_ = 0;
  // --segment-time alone: the records from an open key frame where a cut is due, until the
  // first picture that is not a leading one.
  std::vector<Pending> held_;
  uint32_t camera_stamp_ = 0;  // of the record being put
  std::string last_path_;
};

// The name of the n-th continuation file of a split recording: OUT-001.avi, ...
std::string numbered_path(const std::string &first, std::size_t n);

}  // namespace vxavi
