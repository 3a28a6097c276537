#include "serve/camera_writer.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/wall_time.h"
#include "output/splitting_writer.h"
#include "storage/segment_archive.h"
#include "output/segments.h"
#include "serve/clock.h"
#include "timing/gap_filler.h"
#include "serve/log.h"

namespace vxavi::serve {

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDiskFullLogMs = 60 * 1000;  // a full disk is logged once a minute
constexpr int64_t kDiskCheckMs = 1000;         // and its free space looked at once a second
constexpr uint64_t kResumeFreeBytes = 1ull << 20;  // room enough to begin a segment again
const char *const kMarkerName = ".recording";  // names the segment being written

bool inside(const std::string &folder, const std::string &path) {
  const std::string f = normal_path(folder) + "/";
  return normal_path(path).rfind(f, 0) == 0;
}
}  // namespace

uint64_t free_bytes(const std::string &path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

CameraWriter::CameraWriter(const ServeConfig &config, const CameraConfig &camera, CameraStatus &status,
                           SegmentClosedHook hook)
    : config_(config), camera_(camera), status_(status), hook_(std::move(hook)) {
  index_ = camera_index(config, camera);
  marker_ = (fs::path(camera_folder(config, camera)) / kMarkerName).string();
  opts_.input = camera.source.text;
  opts_.output = camera_pattern(config, camera);
  opts_.segment_ms = camera.segment_ms;
  opts_.index = index_;
  opts_.keep_count = camera.keep.count;
  opts_.keep_bytes = camera.keep.bytes;
  opts_.keep_ms = camera.keep.time_ms;
  opts_.quiet = true;  // serve logs what matters itself
  opts_.live = true;
  if (!camera.s3.empty()) {
    // The camera's segments go to its bucket as PREFIX/NAME/... (their paths below the storage),
    // its index lines under PREFIX/NAME/index/; the keep rules apply to the objects.
    s3::ArchiveOptions a;
    a.where = s3::parse_location(camera.s3);
    a.key_base = config.storage;
    a.index_where = s3::Location{a.where.bucket, a.where.key(camera.name)};
    a.endpoint_option = config.s3_endpoint;
    a.index = index_;
    a.keep_local = camera.keep_local;
    a.cache_bytes = camera.cache_size;
    a.keep = camera.keep;
    a.spool_max = camera.spool_max;
    a.uploader.warn = [name = camera.name](const std::string &m) { log_event(name, "s3", m); };
    archive_ = std::make_unique<s3::SegmentArchive>(a);
    opts_.segment_closing = [this](SegmentEntry &e, const std::string &path) { return archive_->closing(e, path); };
    opts_.segment_closed = [this](const SegmentEntry &e, const std::string &path, const std::string &line) {
      archive_->closed(e, path, line);
    };
    status_.set_refresh([archive = archive_.get()](CameraSnapshot &s) {
      const s3::UploaderStats st = archive->stats();
      s.s3 = true;
      s.s3_uploaded = st.uploaded;
      s.s3_uploaded_bytes = st.uploaded_bytes;
      s.s3_pending = st.pending;
      s.s3_pending_bytes = st.pending_bytes;
      s.s3_failures = st.failures;
      s.s3_outages = st.outages;
      s.s3_outage_seconds = static_cast<double>(st.outage_ms) / 1000.0;
      s.s3_failing = st.failing;
    });
  }
}

void CameraWriter::finish_uploads() {
  if (!archive_) return;
  const s3::UploaderStats st = archive_->stats();
  if (st.pending > 0) log_event(camera_.name, "s3", std::to_string(st.pending) + " segment(s) still go to the bucket");
  archive_->finish({});
}

bool CameraWriter::waiting_for_bucket(const std::string &path) const { return archive_ && archive_->waiting(path); }

CameraWriter::~CameraWriter() {
  stop();
  status_.set_refresh({});
}

bool CameraWriter::recover(const ServeConfig &config, const CameraConfig &camera, s3::SegmentArchive *archive) {
  const std::string folder = camera_folder(config, camera);
  const std::string marker = (fs::path(folder) / kMarkerName).string();
  std::ifstream in(marker);
  if (!in) return false;
  std::string path;
  std::getline(in, path);
  in.close();
  std::error_code ec;
  const std::string index = camera_index(config, camera);
  bool repaired = false;
  // Only a file serve made: inside the camera's folder, with a name its pattern makes.
  if (!path.empty() && inside(folder, path) && time_from_name(normal_path(camera_pattern(config, camera)), normal_path(path), 0) &&
      fs::is_regular_file(path, ec)) {
    // Listed as closed: nothing to do. Listed as not finished (the disk filled up as it closed)
    // or not listed at all (killed): the rebuilt copy takes its place in the index.
    bool listed = false;
    for (const SegmentEntry &e : read_index(index))
      if (!e.removed && e.finished && normal_path(index_target(index, e.file)) == normal_path(path)) listed = true;
    if (!listed) {
      // Rebuilt beside it under the next numbered name the pattern makes (so that the keep rules
      // know it as one of its segments); the broken file goes once its copy is listed.
      std::string fixed;
      for (std::size_t n = 1; n < 1000 && fixed.empty(); ++n)
        if (!fs::exists(numbered_path(path, n), ec)) fixed = numbered_path(path, n);
      RepairOptions r;
      r.report = nullptr;  // the log says what became of it; standard output is serve's own
      r.input = path;
      r.output = fixed;
      r.index = index;
      if (archive != nullptr) {
        r.segment_closing = [archive](SegmentEntry &e, const std::string &p) { return archive->closing(e, p); };
        r.segment_closed = [archive](const SegmentEntry &e, const std::string &p, const std::string &line) {
          archive->closed(e, p, line);
        };
      }
      try {
        if (fixed.empty()) throw Failure("no free name beside it");
        avi::AVI_last_error = avi::AVI_ERR_NONE;
        run_repair(r);
        fs::remove(path, ec);
        repaired = true;
        log_event(camera.name, "repaired", "'" + path + "', left unclosed, is listed in the index as '" + fixed + "'");
      } catch (const Failure &f) {
        const bool empty = fs::file_size(path, ec) <= avi::kHeaderAreaSize + 8;
        if (empty) fs::remove(path, ec);
        log_event(camera.name, "repair-failed", "'" + path + "': " + f.what() + (empty ? " (it held no chunk: removed)" : ""));
      }
    }
  }
  fs::remove(marker, ec);
  return repaired;
}

void CameraWriter::start() {
  run_ = std::make_unique<SegmentRun>(opts_);
  run_->set_clock([this](const uint32_t *stamp) { return arrival_of(stamp); });
  run_->set_on_open([this](const std::string &path) { set_marker(path); });
  thread_ = std::thread([this] { run(); });
}

bool CameraWriter::push(Event e, bool bounded) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (e.type == Event::Type::Frame) {
      const Frame &f = *e.frame;
      if (need_key_after_drop_ && f.video && f.key) need_key_after_drop_ = false;
      if (bounded && (need_key_after_drop_ || q_bytes_ + f.bytes.size() > kQueueBytes)) {
        // Behind by the whole queue (a stalled disk): frames go until the next key frame, so
        // that what is written after the gap decodes.
        need_key_after_drop_ = !(f.video && f.key) || q_bytes_ + f.bytes.size() > kQueueBytes;
        status_.update([&](CameraSnapshot &s) {
          if (f.video) ++s.frames_dropped;
        });
        return false;
      }
      q_bytes_ += f.bytes.size();
    }
    if (e.type == Event::Type::Stop) stopping_ = true;
    q_.push_back(std::move(e));
    // Only a writer that waits for work is woken; one that rests between batches comes by itself.
    wake = idle_ || stopping_;
  }
  if (wake) cv_.notify_one();
  return true;
}

bool CameraWriter::frame(FramePtr f) { return push(Event{Event::Type::Frame, std::move(f), 0, {}}, true); }

void CameraWriter::connection_ended(int64_t at_ms, const std::string &reason) {
  push(Event{Event::Type::Ended, nullptr, at_ms, reason}, false);
}

std::size_t CameraWriter::queued_bytes() const {
  std::lock_guard<std::mutex> lock(m_);
  return q_bytes_;
}

void CameraWriter::stop() {
  if (!thread_.joinable()) return;
  push(Event{Event::Type::Stop, nullptr, wall_ms(), {}}, false);
  thread_.join();
}

void CameraWriter::run() {
  std::deque<Event> batch;
  bool rest = false;
  for (;;) {
    if (batch.empty()) {
      std::unique_lock<std::mutex> lock(m_);
      // The writer works in batches, at most one per kBatchMs: a camera's records arrive every
      // few milliseconds, and a thread woken for each one costs more than writing it.
      if (rest && !stopping_) cv_.wait_for(lock, std::chrono::milliseconds(kBatchMs), [&] { return stopping_; });
      rest = true;
      idle_ = true;
      cv_.wait(lock, [&] { return !q_.empty(); });
      idle_ = false;
      batch.swap(q_);
      q_bytes_ = 0;
    }
    Event e = std::move(batch.front());
    batch.pop_front();
    switch (e.type) {
      case Event::Type::Frame:
        handle_frame(*e.frame);
        break;
      case Event::Type::Ended:
        finish_recorder();
        if (!outage_open_ && !e.reason.empty()) {
          outage_open_ = true;
          outage_from_ = e.at_ms;
          outage_reason_ = e.reason;
        }
        break;
      case Event::Type::Stop:
        finish_recorder();
        if (outage_open_) list_outage(e.at_ms);
        return;
    }
  }
}

void CameraWriter::handle_frame(const Frame &f) {
  if (!f.video && !camera_.audio) return;
  if (disk_full_ && !space_returned(f.arrival_ms)) {
    if (f.video) {
      ++disk_full_dropped_;
      status_.update([](CameraSnapshot &s) { ++s.frames_dropped; });
    }
    return;
  }
  if (recorder_ && f.connection != connection_) finish_recorder();
  if (need_key_) {
    // A segment begins at a picture it decodes from; what comes before on a connection waits.
    if (!(f.video && f.key)) {
      if (f.video) status_.update([](CameraSnapshot &s) { ++s.frames_dropped; });
      return;
    }
    need_key_ = false;
  }
  if (outage_open_ && f.video) list_outage(f.arrival_ms);
  if (!recorder_) start_recorder();
  connection_ = f.connection;
  arrival_ms_ = f.arrival_ms;
  if (f.video) {
    arrivals_.emplace_back(f.stamp, f.arrival_ms);
    if (arrivals_.size() > 2 * kGapMaxHeld) arrivals_.pop_front();
  }
  try {
    errno = 0;
    const StreamRecord &r = f.record();
    if (!r.is_marker) feed_->put(r);
  } catch (const Failure &x) {
    write_failed(x.what(), errno);
    return;
  }
  if (f.video) {
    last_video_arrival_ = f.arrival_ms;
    status_.update([](CameraSnapshot &s) { ++s.frames_written; });
  }
  after_write();
}

int64_t CameraWriter::arrival_of(const uint32_t *stamp) const {
  if (stamp != nullptr)
    for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it)
      if (it->first == *stamp) return it->second;
  return arrival_ms_;
}

void CameraWriter::start_recorder() {
  // The writer's last error stays set once a call failed (a full disk); the thread's next
  // recording begins without it, or every check would fail on the old error.
  avi::AVI_last_error = avi::AVI_ERR_NONE;
  arrivals_.clear();
  run_->reanchor();
  recorder_ = std::make_unique<SplittingWriter>(opts_, ClosedHook{}, std::move(run_));
  SplittingWriter *writer = recorder_.get();
  feed_ = std::make_unique<GapFiller>([writer](const StreamRecord &r, uint32_t camera_stamp) { writer->put(r, camera_stamp); });
}

void CameraWriter::finish_recorder() {
  need_key_ = true;
  if (!recorder_) return;
  try {
    feed_->finish();
    recorder_->finish();
  } catch (const Failure &x) {
    write_failed(x.what(), errno);
    return;
  }
  run_ = recorder_->take_segments();
  feed_.reset();
  recorder_.reset();
  after_write();
  set_marker("");
}

// Closed segments go out to the hook and the status; a newly opened one is named in the marker.
void CameraWriter::after_write() {
  SegmentRun *run = recorder_ ? recorder_->segments() : run_.get();
  if (run != nullptr && !run->made().empty()) {
    for (const SegmentRun::Closed &c : run->made()) {
      status_.update([&](CameraSnapshot &s) {
        ++s.segments;
        s.bytes_on_disk += c.entry.bytes;
      });
      log_event(camera_.name, "segment", "'" + c.path + "' closed: " + std::to_string(c.entry.frames) + " frames, " +
                                              std::to_string(c.entry.bytes) + " bytes");
      if (hook_) hook_(ClosedSegment{camera_.name, c.path, index_, c.entry});
    }
    for (const std::string &gone : run->removed()) log_event(camera_.name, "removed", "'" + gone + "' (keep rules)");
    run->forget_made();
  }
  if (recorder_) recorder_->forget_closed();
}

void CameraWriter::set_marker(const std::string &segment_path) {
  open_segment_ = segment_path;
  const std::string rel = segment_path.empty() ? "" : fs::path(segment_path).lexically_relative(config_.storage).string();
  status_.update([&](CameraSnapshot &s) { s.segment = rel; });
  std::error_code ec;
  if (segment_path.empty()) {
    fs::remove(marker_, ec);
    return;
  }
  // Written beside and renamed into place: a kill leaves the old name or the new one, whole.
  const std::string tmp = marker_ + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << segment_path << '\n';
  }
  fs::rename(tmp, marker_, ec);
}

void CameraWriter::write_failed(const std::string &what, int err) {
  const uint64_t free = free_bytes(config_.storage);
  const bool full = err == ENOSPC || err == EDQUOT || free < kResumeFreeBytes;
  // The segment in progress keeps what reached it; once there is room it is repaired into the index.
  if (recorder_) {
    unlisted_ = recorder_->current_path();
    run_ = recorder_->take_segments();
    feed_.reset();
    recorder_.reset();  // closes the file as far as the disk lets it
  }
  need_key_ = true;
  const int64_t now = wall_ms();
  if (full) {
    disk_full_ = true;
    disk_full_logged_ = now;
    disk_checked_ = now;
    status_.set_disk_full(true, now);
    log_event(camera_.name, "disk-full", what + " (" + std::to_string(free) + " bytes free); recording stops until there is room");
  } else {
    log_event(camera_.name, "write-failed", what + "; the next key frame begins a new segment");
    if (!unlisted_.empty()) space_returned(now);
  }
}

bool CameraWriter::space_returned(int64_t now) {
  if (disk_full_) {
    if (now - disk_checked_ < kDiskCheckMs && now >= disk_checked_) return false;
    disk_checked_ = now;
    if (make_room_) make_room_();
    const uint64_t free = free_bytes(config_.storage);
    status_.update([&](CameraSnapshot &s) { s.disk_free = free; });
    if (free < kResumeFreeBytes) {
      if (now - disk_full_logged_ >= kDiskFullLogMs) {
        disk_full_logged_ = now;
        log_event(camera_.name, "disk-full", std::to_string(free) + " bytes free; " + std::to_string(disk_full_dropped_) +
                                                 " video frames not recorded so far");
      }
      return false;
    }
    disk_full_ = false;
    log_event(camera_.name, "disk-space", std::to_string(free) + " bytes free; recording resumes in a new segment (" +
                                              std::to_string(disk_full_dropped_) + " video frames were not recorded)");
    disk_full_dropped_ = 0;
    status_.set_disk_full(false, now);
  }
  if (!unlisted_.empty()) {
    // The segment the disk filled up in, rebuilt and listed as a killed run's would be.
    std::error_code ec;
    const std::string path = unlisted_;
    unlisted_.clear();
    {
      std::ofstream out(marker_, std::ios::trunc);
      out << path << '\n';
    }
    if (fs::exists(path, ec)) recover(config_, camera_, archive_.get());
    else fs::remove(marker_, ec);
  }
  return true;
}

void CameraWriter::list_outage(int64_t to_ms) {
  outage_open_ = false;
  try {
    append_index_line(index_, outage_line(outage_from_, to_ms, outage_reason_));
  } catch (const Failure &x) {
    log_event(camera_.name, "index-failed", x.what());
  }
  const double seconds = static_cast<double>(to_ms - outage_from_) / 1000.0;
  status_.update([&](CameraSnapshot &s) {
    ++s.outages;
    s.outage_seconds += seconds > 0 ? seconds : 0;
  });
  char text[64];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  log_event(camera_.name, "outage", outage_reason_ + ", " + text + " from " + format_iso8601_local(outage_from_));
}

}  // namespace vxavi::serve
