// record: a camera stream (a file or standard input) becomes an AVI file through the recording
// exports, exactly as a client feeds them; optionally split into several files near a size.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/gap_fill.h"
#include "output/output_guard.h"
#include "output/segments.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "reports/report.h"
#include "vx_avi/recording.h"

namespace vxavi {

namespace {

constexpr uint64_t kLibraryLimit = avi::kFileSizeLimit;
constexpr uint64_t kHeaderArea = avi::kHeaderAreaSize;
constexpr uint64_t kIndexEntry = avi::kIndexEntrySize;
// The most a recording cut by the clock alone holds back of one GOP (see Recorder::put).
constexpr uint64_t kSegmentGroupBytes = 64ull << 20;
constexpr std::size_t kListedDiscontinuities = 5;  // warned of one by one (all are counted)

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

Written written_to(const AviRecording *rec) {
  const avi::AviOutput *out = recording_output(rec);
  return {static_cast<uint64_t>(out->video_frames), static_cast<uint64_t>(out->index_count - out->video_frames),
          static_cast<uint64_t>(out->audio_bytes)};
}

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

std::string seconds_text(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / kTicksPerSecond);
  return text;
}

std::string audio_text(const Stats &s) {
  if (s.audio_packets.empty() || s.in_file.audio_chunks == 0) return "none";
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, ", %.3f s", static_cast<double>(s.in_file.audio_bytes) / 16000.0);
  return audio_packets_text(s.audio_packets) + seconds;
}

std::string video_text(const Stats &s) {
  char text[160];
  if (s.in_file.video_frames > 1 && s.video_frames > 1)
    std::snprintf(text, sizeof text, "%llu frames, %.3f s from first to last, %.3f fps measured",
                  static_cast<unsigned long long>(s.in_file.video_frames), s.span_seconds(), s.fps());
  else
    std::snprintf(text, sizeof text, "%llu frames (too few to measure a frame rate)",
                  static_cast<unsigned long long>(s.in_file.video_frames));
  return text;
}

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

std::string writer_error_text() { return avi::AVI_error_text(avi::AVI_last_error); }

// The writer's error with the system's reason (errno as the failed call left it; 0: none known).
std::string writer_failure_text(const std::string &path, int err) {
  return "writing '" + path + "' failed: " + writer_error_text() + (err != 0 ? std::string(": ") + std::strerror(err) : "");
}

void check_writer(const std::string &path, int err = 0) {
  if (avi::AVI_last_error != avi::AVI_ERR_NONE) throw Failure(writer_failure_text(path, err));
}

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

ChunkCost cost_of(const StreamRecord &r) {
  if (r.is_marker) return {};
  const uint64_t length =
      r.is_video() ? r.payload_length : 2 * static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
  return {8 + length + (length & 1), 1};
}

std::string numbered_path(const std::string &first, std::size_t n) {
  namespace fs = std::filesystem;
  const fs::path p(first);
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".avi";
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03zu", n);
  return (p.parent_path() / (p.stem().string() + suffix + ext)).string();
}

class Recorder {
 public:
  Recorder(const RecordOptions &o) : o_(o), limit_(o.split_size != 0 ? o.split_size : kLibraryLimit) {
    // A segment opens with its first record, named by that record's time.
    if (o.segment_ms > 0) segments_ = std::make_unique<SegmentRun>(o);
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
      const std::string reason = avi::AVI_last_error == avi::AVI_ERR_OPEN
                                     ? std::string(std::strerror(errno))
                                     : writer_error_text();
      discard_output(file_.created);
      throw Failure("cannot create '" + path + "': " + reason);
    }
    check_opened(file_.created, fileno(recording_output(file_.rec)->file));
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

struct Input {
  std::FILE *f = nullptr;
  bool is_stdin = false;
  ~Input() {
    if (f != nullptr && !is_stdin) std::fclose(f);
  }
};

std::string hex_bytes(const std::vector<uint8_t> &b, std::size_t shown) {
  std::string text;
  char h[4];
  for (std::size_t i = 0; i < b.size() && i < shown; ++i) {
    std::snprintf(h, sizeof h, "%s%02x", i == 0 ? "" : " ", b[i]);
    text += h;
  }
  if (b.size() > shown) text += " ...";
  return text;
}

// The stream as records: the tool's reader cuts them and steps over bytes that are no record
// (including packets longer than the library's longest record), so that the library is never
// handed them (it would hold them, and everything behind them, until its buffer overflows). In
// one-file mode the library gets the stream's bytes as they came, in the input's pieces, minus
// the skipped bytes; the few bytes at a piece's end that cannot yet be told from junk wait. In
// split and gap-filling mode it gets whole packets; marker records carry nothing for the file
// and stay out, so that no run of them can fill the library's buffer.
// What the stream carried, as the tool's reader cut it (gap fillers not counted).
struct Carried {
  uint64_t video_frames = 0;
  uint64_t audio_packets = 0;
};

class RecordFeed {
 public:
  // gaps: the filler that puts empty frames into skipped frame slots, or null. Splitting and
  // filling hand the library whole records; otherwise the bytes go on as they came.
  RecordFeed(Recorder &recorder, bool split, GapRule *gaps)
      : recorder_(recorder), split_(split), gaps_(gaps), by_record_(split || gaps != nullptr) {}

  void push(const uint8_t *data, std::size_t n) {
    if (!by_record_) {
      // The bytes from given_ on that earlier pieces left waiting, then this piece.
      if (!waiting_.empty()) {
        waiting_.insert(waiting_.end(), data, data + n);
        pending_ = waiting_.data();
        pending_size_ = waiting_.size();
      } else {
        pending_ = data;
        pending_size_ = n;
      }
    }
    reader_.push(data, n);
    StreamRecord r;
    StreamReader::Result res;
    while ((res = reader_.next(r)) != StreamReader::Result::NeedMore) {
      if (res == StreamReader::Result::Skipped) {
        const SkippedSpan &k = reader_.skipped();
        skips_.add(k);
        if (!by_record_) {
          pass_on_to(k.offset);
          given_ = k.offset + k.size;
        }
        continue;
      }
      if (r.is_video()) ++carried_.video_frames;
      else if (r.is_audio()) ++carried_.audio_packets;
      if (by_record_) {
        if (r.is_marker) continue;
        if (gaps_ != nullptr) fill_and_hand_on(r);
        else hand_on(r);
      } else {
        recorder_.count(r);
      }
    }
    if (by_record_) return;
    // Held bytes that begin a record go on now; fewer than a header that cannot be told from
    // junk yet wait for the next piece.
    pass_on_to(reader_.offset() + (reader_.holds_record_start() ? reader_.held() : 0));
    const std::size_t wait = static_cast<std::size_t>(stream_end() - given_);
    std::vector<uint8_t> rest(pending_ + (pending_size_ - wait), pending_ + pending_size_);
    waiting_ = std::move(rest);
    pending_ = nullptr;
    pending_size_ = 0;
  }

  // At the end of the stream. Handing on whole records, the bytes that form no complete record
  // stay here: the library would only hold them and drop them at close, and given now they
  // would stand in front of the records the recorder still holds for its group, whose bytes the
  // library would then take for the rest of that record (a stop signal mid-record did that).
  // Handing on the bytes as they are, they go to the library, so that the file is its own.
  void finish() {
    if (!by_record_) {
      if (!waiting_.empty()) recorder_.write_raw(waiting_.data(), waiting_.size());
      waiting_.clear();
      return;
    }
    if (gaps_ != nullptr) {
      gaps_->finish();
      release();
    }
  }

  // Bytes at the end that form no complete record.
  std::size_t incomplete() const { return reader_.held(); }
  const SkipTally &skips() const { return skips_; }
  const Carried &carried() const { return carried_; }
  // The jumps in the video stamps too long to fill, as the gap rule found them.
  const std::vector<Gap> &discontinuities() const { return discontinuities_; }

 private:
  // A record held back while the gap rule has not placed the frames before it.
  struct Held {
    std::vector<uint8_t> bytes;
    StreamRecord fields;
  };
  // Records the look-ahead may hold; more, and the frames held are placed with what is known.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;
  static constexpr std::size_t kMaxHeldRecords = 4096;

  // Every record goes on in its order, with the empty frames the gap rule puts before a video
  // frame. While the rule holds frames back, the records from the first of them on wait.
  void fill_and_hand_on(const StreamRecord &r) {
    if (r.is_video()) gaps_->push(video_clock_(r.time_stamp));
    if (held_.empty() && (!r.is_video() || gaps_->held() == 1)) {
      FramePlace p;
      if (r.is_video() && gaps_->next(p)) {
        place(p, r.kind);
        hand_on(shifted(r));
        return;
      }
      if (!r.is_video()) {
        hand_on(r);
        return;
      }
    }
    Held h{std::vector<uint8_t>(r.bytes, r.bytes + r.size), r};
    h.fields.bytes = h.bytes.data();
    h.fields.payload = h.bytes.data() + (r.payload - r.bytes);
    held_bytes_ += r.size;
    held_.push_back(std::move(h));
    if (held_bytes_ > kMaxHeldBytes || held_.size() > kMaxHeldRecords) gaps_->decide_now();
    release();
  }

  // Hands on the records whose frames the rule has placed, and those behind them up to the next
  // frame it still holds.
  void release() {
    FramePlace p;
    while (gaps_->next(p)) {
      while (!held_.empty() && !held_.front().fields.is_video()) pop_held();
      if (held_.empty()) break;  // cannot be: every frame placed is held
      place(p, held_.front().fields.kind);
      held_.front().fields = shifted(held_.front().fields);
      pop_held();
      while (!held_.empty() && !held_.front().fields.is_video()) pop_held();
    }
  }

  void pop_held() {
    hand_on(held_.front().fields);
    held_bytes_ -= held_.front().bytes.size();
    held_.pop_front();
  }

  // The empty frames that go before a placed frame. Behind a discontinuity the frames follow on
  // one usual interval after the frame before it: the file's one rate comes from its first and
  // last stamp, and a jump of hours would make it a frame an hour.
  void place(const FramePlace &p, uint8_t kind) {
    if (p.discontinuity) {
      if (discontinuities_.size() < kListedDiscontinuities) discontinuities_.push_back(gap_of(p));
      shift_ += p.time - p.after - p.interval;
    }
    for (int64_t k = 1; k <= p.missing; ++k)
      hand_on(empty_frame(kind, static_cast<uint32_t>(slot_time(p, k) - shift_)));
  }

  // A video record with its stamp moved back by the discontinuities before it (valid until the
  // next call); the record itself while there were none.
  const StreamRecord &shifted(const StreamRecord &r) {
    if (shift_ == 0) return r;
    shifted_bytes_.assign(r.bytes, r.bytes + r.size);
    shifted_ = r;
    shifted_.time_stamp = static_cast<uint32_t>(r.time_stamp - static_cast<uint32_t>(shift_));
    store_le32(shifted_bytes_.data() + kPacketTimeStampOffset, shifted_.time_stamp);
    shifted_.bytes = shifted_bytes_.data();
    shifted_.payload = shifted_bytes_.data() + (r.payload - r.bytes);
    return shifted_;
  }

  void hand_on(const StreamRecord &r) {
    if (split_) recorder_.put(r);
    else recorder_.write_record(r);
  }

  // The stream offset just past the bytes pushed so far.
  uint64_t stream_end() const { return reader_.offset() + reader_.held(); }

  // Hands the library the pending bytes from given_ up to the stream offset end.
  void pass_on_to(uint64_t end) {
    if (end <= given_) return;
    // pending_ holds the stream's bytes from given_ to the end pushed so far.
    const uint64_t pending_start = stream_end() - pending_size_;
    const std::size_t from = static_cast<std::size_t>(given_ - pending_start);
    const std::size_t to = static_cast<std::size_t>(end - pending_start);
    recorder_.write_raw(pending_ + from, to - from);
    given_ = end;
  }

  // An empty video packet for a skipped frame slot (valid until the next call).
  const StreamRecord &empty_frame(uint8_t kind, uint32_t stamp) {
    empty_packet_.clear();
    append_packet(empty_packet_, kind, 0, stamp, nullptr, 0);
    empty_ = StreamRecord{};
    empty_.bytes = empty_packet_.data();
    empty_.size = empty_packet_.size();
    empty_.kind = kind;
    empty_.time_stamp = stamp;
    empty_.payload = empty_packet_.data() + static_cast<std::size_t>(kPacketHeaderSize);
    return empty_;
  }

  Recorder &recorder_;
  const bool split_;
  GapRule *gaps_;
  const bool by_record_;
  StampClock video_clock_;
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  std::vector<Gap> discontinuities_;
  int64_t shift_ = 0;  // ticks taken off the video stamps behind the discontinuities
  std::vector<uint8_t> shifted_bytes_;
  StreamRecord shifted_;
  std::vector<uint8_t> empty_packet_;
  StreamRecord empty_;
  StreamReader reader_;
  SkipTally skips_;
  Carried carried_;
  // One-file mode: the stream offset up to which bytes were handed on or skipped, the bytes
  // from there that wait, and the run being handed on (waiting bytes and the current piece).
  uint64_t given_ = 0;
  std::vector<uint8_t> waiting_;
  const uint8_t *pending_ = nullptr;
  std::size_t pending_size_ = 0;
};

}  // namespace

int run_record(const RecordOptions &o) {
  if (o.piece_size < 1 || o.piece_size > 0x7FFFFFFF) throw Failure("--piece-size must be 1 to 2147483647");
  if (o.split_size != 0 && (o.split_size < 65536 || o.split_size > kLibraryLimit))
    throw Failure("--split-size must be 65536 to 2000000000 bytes");
  // Before anything is opened: no output may be the input or replace a file unasked. The parts a
  // split recording may write are checked as far as the numbering's three digits go.
  const bool segmented = o.segment_ms > 0;
  if (segmented) {
    // Each segment's name is checked as it opens; one that is taken gets a number.
    const std::string bad = check_name_pattern(o.output);
    if (!bad.empty()) throw Failure("the name pattern '" + o.output + "' cannot be used: " + bad);
    if (!o.index.empty()) {
      // The index is opened (and made) with the run, before any input is read.
      check_output(o.index, {o.input}, true);
    }
  } else if (!o.index.empty() || o.keep_count != 0 || o.keep_bytes != 0 || o.keep_ms != 0) {
    throw Failure("--index and --keep need --segment-time");
  } else {
    check_output(o.output, {o.input}, o.overwrite);
  }
  if (o.split_size != 0 && !segmented)
    for (std::size_t n = 1; n < 1000; ++n) check_output(numbered_path(o.output, n), {o.input}, o.overwrite);

  Input in;
  if (o.input == "-") {
    in.f = stdin;
    in.is_stdin = true;
  } else {
    if (std::filesystem::is_directory(o.input)) throw Failure("cannot read '" + o.input + "': is a directory");
    in.f = std::fopen(o.input.c_str(), "rb");
    if (in.f == nullptr) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  }
  const std::string in_name = in.is_stdin ? "standard input" : o.input;
  const int in_fd = fileno(in.f);
  catch_stop_signals();

  StdoutCapture capture;
  std::unique_ptr<Recorder> recorder;
  try {
    recorder = std::make_unique<Recorder>(o);
  } catch (...) {
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  Progress progress(!o.quiet);
  std::vector<uint8_t> piece(o.piece_size);
  std::vector<uint8_t> first_bytes;
  uint64_t bytes_read = 0;
  const bool split = o.split_size != 0 || segmented;
  GapRule gaps;
  RecordFeed feed(*recorder, split, o.fill_gaps ? &gaps : nullptr);
  std::vector<std::pair<std::string, Stats>> files;
  std::unique_ptr<SegmentRun> segment_run;
  std::string overrun_text;
  bool grew_past_size = false;
  try {
    while (stop_signal() == 0) {
      const std::size_t n = read_until_full(in_fd, piece.data(), piece.size(), in_name);
      if (n == 0) break;
      // Eight to show in a message, and a ninth to tell whether more followed.
      const std::size_t keep = std::min<std::size_t>(n, 9 - std::min<std::size_t>(9, first_bytes.size()));
      first_bytes.insert(first_bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
      bytes_read += n;
      feed.push(piece.data(), n);
      progress.update(bytes_read, recorder->frames(), recorder->files());
    }
    feed.finish();
    files = recorder->finish();
    segment_run = recorder->take_segments();
    grew_past_size = recorder->grew_past_size();
    recorder.reset();
  } catch (...) {
    progress.clear();
    recorder.reset();
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  progress.clear();
  overrun_text = capture.finish();
  const int stopped_by = stop_signal();

  Stats total;
  for (const auto &[path, stats] : files) total.add(stats);
  std::size_t overruns = 0;
  for (std::size_t p = overrun_text.find("BUFFER OVERRUN"); p != std::string::npos;
       p = overrun_text.find("BUFFER OVERRUN", p + 1))
    ++overruns;
  const Carried &carried = feed.carried();
  if (total.in_file.video_frames == 0 && total.in_file.audio_chunks == 0) {
    // Nothing recorded: the files made for it go again.
    for (const auto &f : files) std::remove(f.first.c_str());
    if (carried.video_frames + carried.audio_packets > 0 && stopped_by == 0) {
      if (!o.quiet && !overrun_text.empty()) std::fputs(overrun_text.c_str(), stderr);
      throw Failure("none of the " + std::to_string(carried.video_frames) + " video frames and " +
                    std::to_string(carried.audio_packets) + " audio packets of " + in_name + " reached the file (" +
                    std::to_string(overruns) + " buffer overruns in the library); nothing recorded");
    }
    if (stopped_by != 0) {
      if (!o.quiet) std::fprintf(stderr, "vxavi: stopped by %s before any camera record arrived; nothing recorded\n",
                                 signal_name(stopped_by).c_str());
      return 128 + stopped_by;
    }
    if (bytes_read == 0) throw Failure("no camera records in " + in_name + ": it is empty");
    throw Failure("no camera records in " + in_name + " (first bytes: " + hex_bytes(first_bytes, 8) + ")");
  }
  if (o.json && !o.quiet) {
    // Progress and warnings stay on standard error; the summary is one object.
    std::fputs(overrun_text.c_str(), stderr);
    warn_skipped(feed.skips());
    if (stopped_by == 0 && feed.incomplete() > 0)
      warn(std::to_string(feed.incomplete()) + " bytes at the end of the stream form no complete record");
  }
  if (o.json) {
    Value v;
    Value &in_v = v.set("input", Value::object());
    in_v.set("file", Value::text(in_name));
    in_v.set("bytes", Value::integer(static_cast<int64_t>(bytes_read)));
    in_v.set("skipped_bytes", Value::integer(static_cast<int64_t>(feed.skips().bytes)));
    in_v.set("incomplete_at_end", Value::integer(static_cast<int64_t>(feed.incomplete())));
    Value &list = v.set("files", Value::list());
    const SegmentRun *segs = segment_run.get();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Stats &st = files[i].second;
      Value &f = list.push(Value::object());
      f.set("file", Value::text(files[i].first));
      f.set("frames", Value::integer(static_cast<int64_t>(st.in_file.video_frames)));
      f.set("audio_seconds", Value::real(static_cast<double>(st.audio_samples) / 8000.0));
      if (segs != nullptr)
        for (const SegmentRun::Closed &c : segs->made())
          if (c.path == files[i].first) {
            f.set("start", Value::text(format_iso8601_local(c.entry.start_ms)));
            f.set("end", Value::text(format_iso8601_local(c.entry.end_ms)));
            f.set("key_frames", Value::integer(static_cast<int64_t>(c.entry.key_frames)));
            f.set("bytes", Value::integer(static_cast<int64_t>(c.entry.bytes)));
            f.set("first_stamp", Value::integer(c.entry.first_stamp));
            f.set("last_stamp", Value::integer(c.entry.last_stamp));
          }
    }
    if (segs != nullptr) {
      Value &gone = v.set("removed", Value::list());
      for (const std::string &r : segs->removed()) gone.push(Value::text(r));
    }
    Value &vid = v.set("video", Value::object());
    vid.set("frames", Value::integer(static_cast<int64_t>(total.in_file.video_frames)));
    if (total.video_frames > 0) {
      vid.set("first_stamp", Value::integer(total.first_time));
      vid.set("last_stamp", Value::integer(total.last_time));
    }
    vid.set("duration_s", Value::real(total.span_seconds()));
    vid.set("rate_fps", Value::real(total.fps()));
    Value &aud = v.set("audio", Value::object());
    Value &kinds = aud.set("kinds", Value::object());
    uint64_t audio_packets = 0;
    for (const auto &[k, n] : total.audio_packets) {
      kinds.set(k, Value::integer(static_cast<int64_t>(n)));
      audio_packets += n;
    }
    aud.set("packets", Value::integer(static_cast<int64_t>(audio_packets)));
    aud.set("duration_s", Value::real(static_cast<double>(total.audio_samples) / 8000.0));
    if (o.fill_gaps) {
      Value &g = v.set("gaps", Value::object());
      g.set("filled", Value::integer(static_cast<int64_t>(gaps.gaps())));
      g.set("empty_frames", Value::integer(static_cast<int64_t>(gaps.filled())));
    }
    v.set("overruns", Value::integer(static_cast<int64_t>(overruns)));
    v.set("last_error", Value::text(writer_error_text()));
    v.set("stopped_by", Value::text(stopped_by != 0 ? signal_name(stopped_by) : ""));
    std::fputs(v.json().c_str(), stdout);
  } else if (!o.quiet) {
    if (!overrun_text.empty()) std::fputs(overrun_text.c_str(), stderr);
    warn_skipped(feed.skips());
    // What the stream carried and the file does not hold (the library dropped it, or the writer
    // refused it), said plainly: the summary counts the file.
    const uint64_t filled = o.fill_gaps ? gaps.filled() : 0;
    if (carried.video_frames + filled > total.in_file.video_frames)
      warn(std::to_string(carried.video_frames + filled - total.in_file.video_frames) + " of the " +
           std::to_string(carried.video_frames + filled) + " video frames are not in the file");
    if (carried.audio_packets > total.in_file.audio_chunks)
      warn(std::to_string(carried.audio_packets - total.in_file.audio_chunks) + " of the " +
           std::to_string(carried.audio_packets) + " audio packets are not in the file");
    if (stopped_by == 0 && feed.incomplete() > 0)
      warn(std::to_string(feed.incomplete()) + " bytes at the end of the stream form no complete record");
    if (overruns > 0) warn(std::to_string(overruns) + " buffer overruns: stream data was lost");
    if (grew_past_size)
      warn("a group of pictures is longer than --split-size: files grow past it up to the next IDR picture "
           "(H.265: IRAP picture), so that each begins with one");
    for (const Gap &g : feed.discontinuities())
      warn("the video stamps jump by " + seconds_text(g.length) + " before frame " + std::to_string(g.frame) +
           ": too long to be missed frames, not filled; the frames after it follow on at the usual interval");
    if (gaps.discontinuities() > feed.discontinuities().size())
      warn(std::to_string(gaps.discontinuities()) + " jumps in the video stamps in all were too long to fill");

    std::printf("input:      %s, %llu bytes\n", in_name.c_str(), static_cast<unsigned long long>(bytes_read));
    for (const auto &[path, stats] : files) {
      if (files.size() > 1)
        std::printf("file:       %s: %llu frames, %s\n", path.c_str(), static_cast<unsigned long long>(stats.in_file.video_frames),
                    audio_text(stats).c_str());
    }
    std::printf("output:     %s%s\n", files.front().first.c_str(),
                files.size() > 1 ? (" and " + std::to_string(files.size() - 1) + " more").c_str() : "");
    if (segment_run && !segment_run->removed().empty())
      std::printf("removed:    %zu old segments\n", segment_run->removed().size());
    if (!o.index.empty()) std::printf("index:      %s\n", o.index.c_str());
    std::printf("video:      %s\n", video_text(total).c_str());
    std::printf("audio:      %s\n", audio_text(total).c_str());
    if (o.fill_gaps)
      std::printf("gaps:       %llu filled with %llu empty frames%s\n", static_cast<unsigned long long>(gaps.gaps()),
                  static_cast<unsigned long long>(gaps.filled()),
                  gaps.discontinuities() > 0
                      ? ("; " + std::to_string(gaps.discontinuities()) +
                         (gaps.discontinuities() == 1 ? " discontinuity" : " discontinuities") + " not filled")
                            .c_str()
                      : "");
    std::printf("overruns:   %zu\n", overruns);
    std::printf("last error: %s\n", writer_error_text().c_str());
  }
  if (stopped_by != 0) {
    std::fflush(stdout);
    if (!o.quiet)
      std::fprintf(stderr, "vxavi: stopped by %s: %llu video frames and %llu bytes of input recorded into %s%s, closed\n",
                   signal_name(stopped_by).c_str(), static_cast<unsigned long long>(total.in_file.video_frames),
                   static_cast<unsigned long long>(bytes_read), files.front().first.c_str(),
                   files.size() > 1 ? (" and " + std::to_string(files.size() - 1) + " more").c_str() : "");
    return 128 + stopped_by;
  }
  return 0;
}

}  // namespace vxavi
