// record: a camera stream (a file or standard input) becomes an AVI file through the recording
// exports, exactly as a client feeds them; optionally split into several files near a size.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tool.h"
#include "vx_avi/recording.h"

namespace vxavi {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kLibraryLimit = avi::kFileSizeLimit;
constexpr uint64_t kHeaderArea = avi::kHeaderAreaSize;
constexpr uint64_t kIndexEntry = avi::kIndexEntrySize;

// What the stream carried into one file, from the tool's own reading of the packets.
struct Stats {
  uint64_t video_frames = 0;
  uint32_t first_time = 0;
  uint32_t last_time = 0;
  std::map<std::string, uint64_t> audio_packets;  // by kind name
  uint64_t audio_samples = 0;

  void add(const StreamRecord &r) {
    if (r.is_video()) {
      if (video_frames == 0) first_time = r.time_stamp;
      last_time = r.time_stamp;
      ++video_frames;
    } else if (r.is_audio()) {
      const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
      ++audio_packets[kind.name];
      audio_samples += static_cast<uint64_t>(kind.samples);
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
  }
};

std::string audio_text(const Stats &s) {
  if (s.audio_packets.empty()) return "none";
  std::string kinds;
  for (const auto &[name, count] : s.audio_packets) {
    if (!kinds.empty()) kinds += ", ";
    kinds += name + " (" + std::to_string(count) + " packets)";
  }
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, ", %.3f s", static_cast<double>(s.audio_samples) / 8000.0);
  return kinds + seconds;
}

std::string video_text(const Stats &s) {
  char text[160];
  if (s.video_frames > 1)
    std::snprintf(text, sizeof text, "%llu frames, %.3f s from first to last, %.3f fps measured",
                  static_cast<unsigned long long>(s.video_frames), s.span_seconds(), s.fps());
  else
    std::snprintf(text, sizeof text, "%llu frames (too few to measure a frame rate)",
                  static_cast<unsigned long long>(s.video_frames));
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

// A progress line on a terminal, for inputs that take more than a moment.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
  void update(uint64_t bytes, uint64_t frames, std::size_t files) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r%.1f MB read, %llu video frames", static_cast<double>(bytes) / 1e6,
                 static_cast<unsigned long long>(frames));
    if (files > 1) std::fprintf(stderr, ", file %zu", files);
    std::fprintf(stderr, "\033[K");
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

std::string writer_error_text() { return avi::AVI_error_text(avi::AVI_last_error); }

void check_writer(const std::string &path) {
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("writing '" + path + "' failed: " + writer_error_text());
}

// One output file and the size it will have once finished, reckoned as the writer does: the
// header area, every chunk with its 8-byte header and pad byte, "idx1" with 16 bytes per entry.
struct OutputFile {
  std::string path;
  AviRecording *rec = nullptr;
  uint64_t position = kHeaderArea;
  uint64_t entries = 0;
  Stats stats;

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
      r.is_video() ? r.payload_length : 2 * static_cast<uint64_t>(audio_kind_info(r.payload_length, r.audio_coding).samples);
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
  Recorder(const RecordOptions &o) : o_(o) { open_next(); }

  ~Recorder() {
    // Only reached on a failure: finish what is open so that the file is at least playable.
    if (file_.rec != nullptr) AVI_API_Close(file_.rec);
  }

  // Raw bytes, handed to the library as they came (no splitting).
  void write_raw(const uint8_t *data, std::size_t n) {
    AVI_API_Write(file_.rec, data, static_cast<int32_t>(n));
    check_writer(file_.path);
  }

  void count(const StreamRecord &r) { file_.stats.add(r); }

  // A whole record for the splitting recorder. Records wait in a group that begins at an IDR
  // picture, so that a new file can begin at one.
  void put(const StreamRecord &r) {
    const bool idr = r.is_video() && is_idr_access_unit(r.payload, r.payload_length);
    if (idr) {
      flush_group();
      group_too_big_ = false;
    }
    if (group_too_big_) {
      put_limited(r);
      return;
    }
    Pending p = pending_of(r);
    group_bytes_ += p.cost.bytes;
    group_entries_ += p.cost.entries;
    group_.push_back(std::move(p));
    if (kHeaderArea + group_bytes_ + 8 + kIndexEntry * group_entries_ > o_.split_size) {
      // The group fills a file on its own: it is split where the limit falls.
      for (const Pending &q : group_) put_limited(q);
      clear_group();
      group_too_big_ = true;
    }
  }

  void flush_group() {
    if (group_.empty()) return;
    if (file_.entries > 0 && file_.size_with(group_bytes_, group_entries_) > o_.split_size) open_next();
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
  std::size_t files() const { return done_.size() + 1; }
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

  void put_limited(const Pending &q) {
    if (q.cost.entries > 0 && file_.entries > 0 && file_.size_with(q.cost.bytes, q.cost.entries) > o_.split_size)
      open_next();
    feed(q);
  }
  void put_limited(const StreamRecord &r) { put_limited(pending_of(r)); }

  void feed(const Pending &q) {
    AVI_API_Write(file_.rec, q.bytes.data(), static_cast<int32_t>(q.bytes.size()));
    check_writer(file_.path);
    file_.position += q.cost.bytes;
    file_.entries += q.cost.entries;
    file_.stats.add(q.record);
  }

  void close_current() {
    if (file_.rec == nullptr) return;
    AVI_API_Close(file_.rec);
    file_.rec = nullptr;
    check_writer(file_.path);
    done_.emplace_back(file_.path, file_.stats);
  }

  void open_next() {
    close_current();
    const std::string path = done_.empty() ? o_.output : numbered_path(o_.output, done_.size());
    file_ = OutputFile{};
    file_.path = path;
    file_.rec = AVI_API_Open(path.c_str(), 0, 0);
    if (file_.rec == nullptr) {
      const std::string reason = avi::AVI_last_error == avi::AVI_ERR_OPEN
                                     ? std::string(std::strerror(errno))
                                     : writer_error_text();
      throw Failure("cannot create '" + path + "': " + reason);
    }
  }

  const RecordOptions &o_;
  OutputFile file_;
  std::vector<std::pair<std::string, Stats>> done_;
  std::vector<Pending> group_;
  uint64_t group_bytes_ = 0;
  uint64_t group_entries_ = 0;
  bool group_too_big_ = false;
};

struct Input {
  std::FILE *f = nullptr;
  bool is_stdin = false;
  ~Input() {
    if (f != nullptr && !is_stdin) std::fclose(f);
  }
};

}  // namespace

int run_record(const RecordOptions &o) {
  if (o.piece_size < 1 || o.piece_size > 0x7FFFFFFF) throw Failure("--piece-size must be 1 to 2147483647");
  if (o.split_size != 0 && (o.split_size < 65536 || o.split_size > kLibraryLimit))
    throw Failure("--split-size must be 65536 to 2000000000 bytes");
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

  StdoutCapture capture;
  std::unique_ptr<Recorder> recorder;
  try {
    recorder = std::make_unique<Recorder>(o);
  } catch (...) {
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  StreamReader reader;
  Progress progress(!o.quiet);
  std::vector<uint8_t> piece(o.piece_size);
  uint64_t bytes_read = 0;
  bool parsing = true;  // the tool's reader still finds records
  uint64_t not_a_record_at = 0;
  const bool split = o.split_size != 0;
  std::vector<std::pair<std::string, Stats>> files;
  std::string overrun_text;
  try {
    for (;;) {
      const std::size_t n = std::fread(piece.data(), 1, piece.size(), in.f);
      if (n == 0) {
        if (std::ferror(in.f)) throw Failure("cannot read " + in_name + ": " + std::strerror(errno));
        break;
      }
      bytes_read += n;
      if (!split) recorder->write_raw(piece.data(), n);
      if (parsing) {
        reader.push(piece.data(), n);
        StreamRecord r;
        StreamReader::Result res;
        while ((res = reader.next(r)) == StreamReader::Result::Record) {
          if (split) recorder->put(r);
          else recorder->count(r);
        }
        if (res == StreamReader::Result::NotARecord) {
          parsing = false;
          not_a_record_at = reader.offset();
          if (split) {
            // The rest goes to the library as it is, as it would without splitting.
            recorder->flush_group();
            recorder->write_raw(reader.held_bytes(), reader.held());
          }
          reader.drop_held();
        }
      } else if (split) {
        recorder->write_raw(piece.data(), n);
      }
      progress.update(bytes_read, recorder->frames(), recorder->files());
    }
    if (split && parsing && reader.held() > 0) recorder->write_raw(reader.held_bytes(), reader.held());
    files = recorder->finish();
    recorder.reset();
  } catch (...) {
    progress.clear();
    recorder.reset();
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  progress.clear();
  overrun_text = capture.finish();

  std::size_t overruns = 0;
  for (std::size_t p = overrun_text.find("BUFFER OVERRUN"); p != std::string::npos;
       p = overrun_text.find("BUFFER OVERRUN", p + 1))
    ++overruns;
  if (!overrun_text.empty()) std::fputs(overrun_text.c_str(), stderr);
  if (!parsing)
    warn("the stream holds bytes that are no record at offset " + std::to_string(not_a_record_at) +
         "; the recording drops what follows them");
  else if (reader.held() > 0)
    warn(std::to_string(reader.held()) + " bytes at the end of the stream form no complete record");
  if (overruns > 0) warn(std::to_string(overruns) + " buffer overruns: stream data was lost");

  Stats total;
  for (const auto &[path, stats] : files) total.add(stats);
  std::printf("input:      %s, %llu bytes\n", in_name.c_str(), static_cast<unsigned long long>(bytes_read));
  for (const auto &[path, stats] : files) {
    if (files.size() > 1)
      std::printf("file:       %s: %llu frames, %s\n", path.c_str(), static_cast<unsigned long long>(stats.video_frames),
                  audio_text(stats).c_str());
  }
  std::printf("output:     %s%s\n", files.front().first.c_str(),
              files.size() > 1 ? (" and " + std::to_string(files.size() - 1) + " more").c_str() : "");
  std::printf("video:      %s\n", video_text(total).c_str());
  std::printf("audio:      %s\n", audio_text(total).c_str());
  std::printf("overruns:   %zu\n", overruns);
  std::printf("last error: %s\n", writer_error_text().c_str());
  return 0;
}

}  // namespace vxavi
