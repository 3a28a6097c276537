// The splitting writer: whole records into AVI files through the recording exports, a new file
// before one would pass a size or at the first key frame past a boundary of the wall clock (each
// new file beginning at an IDR picture with the parameter sets in front), with what reached each
// file as the writer counts it. The library's reports on standard output are captured apart.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/tool.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "output/output_guard.h"
#include "output/segments.h"
#include "vx_avi/recording.h"

namespace vxavi {

constexpr uint64_t kLibraryLimit = avi::kFileSizeLimit;
constexpr uint64_t kHeaderArea = avi::kHeaderAreaSize;
constexpr uint64_t kIndexEntry = avi::kIndexEntrySize;
// The most a recording cut by the clock alone holds back of one GOP (see Recorder::put).
constexpr uint64_t kSegmentGroupBytes = 64ull << 20;

// What reached one file, as its writer counts the chunks.
struct Written {
  uint64_t video_frames = 0;
  uint64_t audio_chunks = 0;
  uint64_t audio_bytes = 0;
  void add(const Written &w) {
    video_frames += w.video_frames;
    audio_chunks += w.audio_chunks;
    audio_bytes += w.audio_bytes;
  }
};


Written written_to(const AviRecording *rec);

// What the stream carried into one file, from the tool's own reading of the packets.
struct Stats {
  uint64_t video_frames = 0;
  uint32_t first_time = 0;
  uint32_t last_time = 0;
  std::map<std::string, uint64_t> audio_packets;  // by kind name
  uint64_t audio_samples = 0;
  Written in_file;  // what the writer put into the file, counted at close

  void add(const StreamRecord &r) {
    if (r.is_video()) {
      if (video_frames == 0) first_time = r.time_stamp;
      last_time = r.time_stamp;
      ++video_frames;
    } else if (r.is_audio()) {
      const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
      ++audio_packets[kind.name];
      audio_samples += static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
    }
  }
  // The span between the first and the last frame, as the recording measures it.
  double span_seconds() const {
    return std::fabs(static_cast<double>(static_cast<int32_t>(last_time - first_time))) / 90000.0;
  }
  double fps() const {
    const double span = span_seconds();
    return video_frames > 1 && span > 0 ? static_cast<double>(video_frames - 1) / span : 0.0;
  }
  void add(const Stats &s) {
    if (s.video_frames > 0) {
      if (video_frames == 0) first_time = s.first_time;
      last_time = s.last_time;
    }
    video_frames += s.video_frames;
    for (const auto &[k, v] : s.audio_packets) audio_packets[k] += v;
    audio_samples += s.audio_samples;
    in_file.add(s.in_file);
  }
};

// The library reports buffer overruns on standard output; they are collected while it works
// and passed on as warnings, so that standard output carries only the summary.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    tmp_ = std::tmpfile();
    if (tmp_ == nullptr) return;
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(fileno(tmp_), STDOUT_FILENO) < 0) {
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
    }
  }
  ~StdoutCapture() { finish(); }
  std::string finish() {
    std::string text;
    if (tmp_ == nullptr) return text;
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
    std::rewind(tmp_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0) text.append(buf, n);
    std::fclose(tmp_);
    tmp_ = nullptr;
    return text;
  }

 private:
  std::FILE *tmp_ = nullptr;
  int saved_ = -1;
};


// The writer's last error as text.
std::string writer_error_text();
// The writer's error naming path, with the system's reason (errno as the failed call left it; 0:
// none known).
std::string writer_failure_text(const std::string &path, int err);
// Throws Failure with that text when the writer reports an error.
void check_writer(const std::string &path, int err = 0);

// One output file and the size it will have once finished, reckoned as the writer does: the
// header area, every chunk with its 8-byte header and pad byte, "idx1" with 16 bytes per entry.
struct OutputFile {
  std::string path;
  CreatedOutput created;
  AviRecording *rec = nullptr;
  uint64_t position = kHeaderArea;
  uint64_t entries = 0;
  bool needs_parameter_sets = false;  // a continuation file before its first IDR picture
  Stats stats;
  uint64_t key_frames = 0;
  int64_t first_wall = -1;  // wall clock of the first and last video frame (segments only)
  int64_t last_wall = -1;
  int64_t opened_wall = -1;

  uint64_t size_with(uint64_t chunk_bytes, uint64_t new_entries) const {
    return position + chunk_bytes + 8 + kIndexEntry * (entries + new_entries);
  }
};

// Bytes a record adds to the movie data (0 entries for a marker).
struct ChunkCost {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

ChunkCost cost_of(const StreamRecord &r);
// The n-th continuation file of a split recording: OUT-001.avi, ...
std::string numbered_path(const std::string &first, std::size_t n);

class Recorder {
 public:
  // run: the segments of an earlier recorder of the same camera that go on here (a live source
  // reconnecting); null: a run of its own.
  explicit Recorder(const RecordOptions &o, std::unique_ptr<SegmentRun> run = nullptr)
      : o_(o), limit_(o.split_size != 0 ? o.split_size : kLibraryLimit) {
    // A segment opens with its first record, named by that record's time.
    if (o.segment_ms > 0) segments_ = run ? std::move(run) : std::make_unique<SegmentRun>(o);
    else open_next();
  }

  ~Recorder() {
    // Only reached on a failure: finish what is open so that the file is at least playable.
    if (file_.rec != nullptr) AVI_API_Close(file_.rec);
  }

  // Raw bytes, handed to the library as they came (no splitting).
  void write_raw(const uint8_t *data, std::size_t n) {
    if (file_.rec == nullptr) return;  // segments: none open, and the bytes form no record
    errno = 0;
    AVI_API_Write(file_.rec, data, static_cast<int32_t>(n));
    check_writer(file_.path, errno);
  }

  void count(const StreamRecord &r) { file_.stats.add(r); }

  // A whole record; counted when its chunk reached the file.
  void write_record(const StreamRecord &r) { write_counted(r.bytes, r.size, r); }

  // A whole record for the splitting recorder. Records wait in a group that begins at an IDR
  // picture, so that a new file can begin at one.
  void put(const StreamRecord &r) {
    if (r.is_video() && codec_.pending) {
      codec_.observe(r.payload, r.payload_length);
      sets_.set_codec(codec_.codec);
    }
    const bool idr = r.is_video() && is_random_access(codec_.codec, r.payload, r.payload_length);
    if (segments_ && r.is_video()) unfed_walls_.push_back(segments_->frame_time(r.time_stamp));
    if (o_.live && segments_) {
      put_live(r, idr);
      return;
    }
    if (idr) {
      flush_group();
      group_too_big_ = false;
      // The first key frame at or after a boundary of the wall clock starts the next segment.
      if (segments_ && file_.rec != nullptr && segments_->cut_due(unfed_walls_.back())) close_current();
    }
    if (group_too_big_) {
      feed(pending_of(r));
      return;
    }
    Pending p = pending_of(r);
    group_bytes_ += p.cost.bytes;
    group_entries_ += p.cost.entries;
    group_.push_back(std::move(p));
    // Segments without --split-size hold no group longer than kSegmentGroupBytes (a camera that
    // sends one IDR picture a day must not fill the memory): such a group goes into the file as it
    // is, and the segment goes on.
    const bool over_size = kHeaderArea + group_bytes_ + 8 + kIndexEntry * group_entries_ + reserve() > limit_;
    if (over_size || (segments_ && o_.split_size == 0 && group_bytes_ > kSegmentGroupBytes)) {
      // The group fills a file on its own. A file that began anywhere but at an IDR picture
      // would not decode until the next one, so this file grows past the size until the next
      // IDR picture, which begins the next file.
      if (over_size && file_.entries > 0) open_next();
      for (const Pending &q : group_) feed(q);
      clear_group();
      group_too_big_ = true;
      if (over_size) grew_past_size_ = true;
    }
  }

  // A live source's record goes to the file at once. A key frame past the boundary starts the
  // next segment, whose clock starts again at this frame; so does one that would let the file
  // come near the writer's limit (a group of pictures longer than the room left is refused by
  // the writer and ends the segment with an error).
  void put_live(const StreamRecord &r, bool idr) {
    if (idr && file_.rec != nullptr &&
        (segments_->cut_due(unfed_walls_.back()) || file_.size_with(0, 0) + kSegmentGroupBytes > limit_)) {
      close_current();
      segments_->reanchor();
      unfed_walls_.back() = segments_->frame_time(r.time_stamp);
    }
    feed(pending_of(r));
  }

  // Whether a group of pictures was longer than --split-size, so that a file grew past it.
  bool grew_past_size() const { return grew_past_size_; }

  void flush_group() {
    if (group_.empty()) return;
    if (file_.entries > 0 && file_.size_with(group_bytes_, group_entries_) + reserve() > limit_) open_next();
    for (const Pending &q : group_) feed(q);
    clear_group();
  }

  // Closes the last file; returns every file's path and stats.
  std::vector<std::pair<std::string, Stats>> finish() {
    flush_group();
    close_current();
    return done_;
  }

  uint64_t frames() const {
    uint64_t n = file_.stats.video_frames;
    for (const auto &d : done_) n += d.second.video_frames;
    return n;
  }
  std::size_t files() const { return done_.size() + (file_.rec != nullptr ? 1 : 0); }
  std::unique_ptr<SegmentRun> take_segments() { return std::move(segments_); }
  SegmentRun *segments() { return segments_.get(); }
  bool is_open() const { return file_.rec != nullptr; }
  // A recorder that runs for months keeps no list of every file it closed.
  void forget_done() { done_.clear(); }
  const std::string &current_path() const { return file_.path; }

 private:
  // A record held back in a group: its bytes, and its fields for the file's stats (the record's
  // pointers into the stream are cleared, as the stream's memory moves on).
  struct Pending {
    std::vector<uint8_t> bytes;
    ChunkCost cost;
    StreamRecord record;
  };

  static Pending pending_of(const StreamRecord &r) {
    StreamRecord fields = r;
    fields.bytes = nullptr;
    fields.payload = nullptr;
    return {std::vector<uint8_t>(r.bytes, r.bytes + r.size), cost_of(r), fields};
  }

  void clear_group() {
    group_.clear();
    group_bytes_ = 0;
    group_entries_ = 0;
  }

  // Room kept in every file for the parameter sets a continuation file's first IDR picture may
  // need in front of it.
  uint64_t reserve() const { return sets_.size() + 1; }

  void feed(const Pending &given) {
    int64_t wall = -1;
    if (segments_) {
      if (given.record.is_video() && !unfed_walls_.empty()) {
        wall = unfed_walls_.front();
        unfed_walls_.pop_front();
      }
      if (file_.rec == nullptr)
        open_segment(wall >= 0 ? wall : !unfed_walls_.empty() ? unfed_walls_.front() : segments_->current_time());
    }
    const Pending *use = &given;
    Pending completed;
    bool key = false;  // judged once: the parameter sets put in front leave it a key frame
    if (given.record.is_video() && given.bytes.size() >= kPacketHeaderSize) {
      const uint8_t *unit = given.bytes.data() + kPacketHeaderSize;
      const std::size_t size = given.bytes.size() - kPacketHeaderSize;
      key = size > 0 && is_random_access(codec_.codec, unit, size);
      if (file_.needs_parameter_sets && key) {
        file_.needs_parameter_sets = false;
        const std::vector<uint8_t> whole = sets_.complete(unit, size);
        if (!whole.empty()) {
          // The same packet with the longer payload.
          completed.record = given.record;
          completed.record.payload_length = static_cast<uint32_t>(whole.size());
          completed.bytes.assign(given.bytes.begin(), given.bytes.begin() + kPacketHeaderSize);
          store_le32(completed.bytes.data() + kPacketPayloadLengthOffset, static_cast<uint32_t>(whole.size()));
          completed.bytes.insert(completed.bytes.end(), whole.begin(), whole.end());
          completed.cost = cost_of(completed.record);
          use = &completed;
        }
      }
      sets_.observe(unit, size);
    }
    const Pending &q = *use;
    write_counted(q.bytes.data(), q.bytes.size(), q.record);
    file_.position += q.cost.bytes;
    file_.entries += q.cost.entries;
    if (q.record.is_video()) {
      if (key) ++file_.key_frames;
      if (wall >= 0) {
        if (file_.first_wall < 0) file_.first_wall = wall;
        file_.last_wall = wall;
      }
    }
  }

  // Hands the library one whole record, and counts it only when the writer's counts show its
  // chunk in the file, whatever the library made of it.
  void write_counted(const uint8_t *bytes, std::size_t n, const StreamRecord &r) {
    const Written before = written_to(file_.rec);
    errno = 0;
    AVI_API_Write(file_.rec, bytes, static_cast<int32_t>(n));
    if (avi::AVI_last_error != avi::AVI_ERR_NONE) fail_current(errno);
    const Written after = written_to(file_.rec);
    if (after.video_frames + after.audio_chunks > before.video_frames + before.audio_chunks) file_.stats.add(r);
  }

  // A write failed (a full disk): a segment is closed and listed with what reached it, as far as
  // the disk lets, before the recording ends with the system's reason.
  [[noreturn]] void fail_current(int err) {
    const std::string text = writer_failure_text(file_.path, err);
    if (segments_) {
      try {
        close_current(false);
      } catch (const Failure &) {
        // The index could not take its line either: the write's own failure is the one to tell.
      }
    }
    throw Failure(text);
  }

  void close_current(bool check = true) {
    if (file_.rec == nullptr) return;
    file_.stats.in_file = written_to(file_.rec);
    errno = 0;
    AVI_API_Close(file_.rec);
    const int close_errno = errno;
    file_.rec = nullptr;
    const bool finished = avi::AVI_last_error == avi::AVI_ERR_NONE;
    // A segment's file is checked where the segment run lists it.
    if (!segments_) {
      check_writer(file_.path, close_errno);
      check_still_there(file_.created);
    }
    done_.emplace_back(file_.path, file_.stats);
    const Stats &s = file_.stats;
    if (segments_ && (s.in_file.video_frames > 0 || s.in_file.audio_chunks > 0)) {
      SegmentEntry e;
      e.start_ms = file_.first_wall >= 0 ? file_.first_wall : file_.opened_wall;
      e.end_ms = file_.last_wall >= 0 ? file_.last_wall : e.start_ms;
      e.frames = s.in_file.video_frames;
      e.key_frames = file_.key_frames;
      e.audio_seconds = static_cast<double>(s.audio_samples) / 8000.0;
      e.first_stamp = s.first_time;
      e.last_stamp = s.last_time;
      e.stamps_known = s.video_frames > 0;
      segments_->closed(e, file_.created, finished);
    }
    if (check) check_writer(file_.path, close_errno);
  }

  void open_segment(int64_t wall) {
    SegmentRun::Opened made = segments_->open(wall, {o_.input});
    open_file(made.path, std::move(made.created));
    file_.opened_wall = wall;
  }

  void open_next() {
    close_current();
    // Segments: the next one opens with its first record.
    if (segments_) return;
    const std::string path = done_.empty() ? o_.output : numbered_path(o_.output, done_.size());
    // Parts past those checked before the recording began, and any made since.
    if (!done_.empty()) check_output(path, {o_.input}, o_.overwrite);
    open_file(path);
  }

  // made: the file a segment run made for it (none: made here).
  void open_file(const std::string &path, CreatedOutput made = {}) {
    file_ = OutputFile{};
    file_.path = path;
    file_.needs_parameter_sets = !done_.empty();
    // Made by the tool, then opened by the library through a name that cannot be swapped.
    file_.created = made.fd >= 0 ? std::move(made) : create_output(path, o_.overwrite);
    file_.rec = AVI_API_Open(file_.created.open_path.c_str(), 0, 0);
    if (file_.rec == nullptr) {
      std::string reason = avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno)) : writer_error_text();
      if (avi::AVI_last_error == avi::AVI_ERR_OPEN && !file_.created.regular) {
        // A device the header area did not go into: the library's last call (emptying what
        // cannot be emptied) hides why; writing the same zeros again tells.
        static const char zeros[avi::kHeaderAreaSize] = {};
        if (::write(file_.created.fd, zeros, sizeof zeros) < 0) reason = std::strerror(errno);
      }
      discard_output(file_.created);
      throw Failure("cannot create '" + path + "': " + reason);
    }
    check_opened(file_.created, avi::AVI_output_descriptor(recording_output(file_.rec)));
  }

  const RecordOptions &o_;
  const uint64_t limit_;  // the size no file may pass
  std::unique_ptr<SegmentRun> segments_;
  std::deque<int64_t> unfed_walls_;  // wall clock of the video records put but not yet fed
  ParameterSets sets_;
  CodecWatch codec_;  // parts begin at IDR pictures, for H.265 at IRAP pictures
  OutputFile file_;
  std::vector<std::pair<std::string, Stats>> done_;
  std::vector<Pending> group_;
  uint64_t group_bytes_ = 0;
  uint64_t group_entries_ = 0;
  bool group_too_big_ = false;
  bool grew_past_size_ = false;
};

}  // namespace vxavi
