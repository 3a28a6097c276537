/*
 * Keeps one camera's figures behind a mutex and turns copies of them into the JSON and Prometheus
 * replies. The network side and the writer change the figures through CameraStatus, each call
 * holding the lock briefly. snapshot() copies them, lays the disk-full state over the network's,
 * works out the rates from recent arrivals and lets the refresh callback fill in the rest. The two
 * formatters see only such copies, so they need no lock and can take their time.
 */
#include "serve/status.h"

#include <algorithm>

#include <cstdio>

#include "cli/wall_time.h"
#include "reports/report.h"

namespace vxavi::serve {

namespace {
constexpr int64_t kRateWindowMs = 5000;  // fps and bitrate over the last five seconds

// Escapes what the Prometheus text format does not allow raw inside a quoted label value. A quote
// or backslash gets a backslash before it and is then added itself; a newline is replaced by a
// backslash and an n, because a raw one would end the sample's line.
std::string label_value(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}
}  // namespace

// The names go out both in the JSON and as label values of vxavi_camera_state, so renaming one
// changes both replies. The switch has no default, which lets a compiler warn when a new state
// lacks its name; the last return serves values outside the enum.
const char *state_name(CameraState s) {
  switch (s) {
    case CameraState::Connecting: return "connecting";
    case CameraState::Recording: return "recording";
    case CameraState::Stalled: return "stalled";
    case CameraState::DiskFull: return "disk-full";
    case CameraState::Ended: return "ended";
  }
  return "connecting";
}

void CameraStatus::set_state(CameraState st, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(m_);
  // Setting the same state again must not move since_ms, which tells when the state began, not
  // when it was last confirmed.
  if (s_.state == st) return;
  s_.state = st;
  s_.since_ms = now_ms;
}

// The flag is kept beside s_.state instead of in it, so the network side can go on changing its
// state underneath. Example: recording since 1000, disk full from 5000 to 9000. Snapshots show
// disk-full since 5000, and afterwards recording since 9000.
void CameraStatus::set_disk_full(bool full, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(m_);
  if (full == disk_full_) return;
  disk_full_ = full;
  disk_full_since_ = now_ms;
  // The network side's state begins again when the disk-full state ends.
  if (!full) s_.since_ms = now_ms;
}

// Adds the record to the totals and to the window that snapshot() measures, then drops arrivals
// older than the window from the front. That works because times are added in order. At 12000
// whatever came before 7000 goes and an arrival at exactly 7000 stays, so the queue holds no more
// than about five seconds of frames.
void CameraStatus::video_arrived(int64_t now_ms, std::size_t n) {
  std::lock_guard<std::mutex> lock(m_);
  ++s_.frames;
  s_.bytes += n;
  s_.last_frame_ms = now_ms;
  recent_.emplace_back(now_ms, n);
  while (!recent_.empty() && recent_.front().first < now_ms - kRateWindowMs) recent_.pop_front();
}

// Audio counts in the byte total only. It does not enter the window or touch last_frame_ms, so
// fps, bitrate and the frame's age speak of video alone.
void CameraStatus::audio_arrived(std::size_t n) {
  std::lock_guard<std::mutex> lock(m_);
  s_.bytes += n;
}

// Everything below changes the copy s; the stored figures stay as they are, and the caller can use
// the result without the lock.
CameraSnapshot CameraStatus::snapshot(int64_t now_ms) const {
  std::lock_guard<std::mutex> lock(m_);
  CameraSnapshot s = s_;
  if (disk_full_) {
    s.state = CameraState::DiskFull;
    s.since_ms = disk_full_since_;
  }
  std::size_t frames = 0, bytes = 0;
  int64_t first = -1;
  for (const auto &[at, n] : recent_) {
    // Old arrivals are removed only when new video comes. After a stream has stopped they are
    // still in the queue, so they have to be passed over here.
    if (at < now_ms - kRateWindowMs) continue;
    if (first < 0) first = at;
    ++frames;
    bytes += n;
  }
  // A rate needs two frames and some time between the first and now; otherwise the division would
  // be by zero or mean nothing, and fps and bitrate keep the values copied from s_.
  if (frames > 1 && now_ms > first) {
    // Frames after the first over the time since it: a stream that stopped falls to 0.
    const double span = static_cast<double>(now_ms - first) / 1000.0;
    // Three frames at 1000, 1040 and 1080, looked at in 1080, make 2 intervals in 0.08 s: 25 fps.
    // Looked at in 1200 with nothing new, the same frames give 2 / 0.2 = 10.
    s.fps = static_cast<double>(frames - 1) / span;
    // The bytes of all frames in the window count: three of 1000 bytes over 0.08 s are 300000 bits
    // per second.
    s.bitrate = static_cast<double>(bytes) * 8.0 / span;
  }
  // Called with m_ held, so the callback must not call back into this CameraStatus: the mutex is
  // not recursive and the thread would wait for itself. It comes last, so what it sets in the copy
  // is what the reader gets.
  if (refresh_) refresh_(s);
  return s;
}

std::string cameras_json(const std::vector<CameraSnapshot> &cams, int64_t now_ms) {
  Value v;
  // set() and push() hand back a reference to the value just stored, so the list and each camera's
  // object are filled in place.
  Value &list = v.set("cameras", Value::list());
  for (const CameraSnapshot &c : cams) {
    Value &o = list.push(Value::object());
    o.set("name", Value::text(c.name));
    o.set("source", Value::text(c.source));
    o.set("state", Value::text(state_name(c.state)));
    o.set("since", Value::text(format_iso8601_local(c.since_ms)));
    o.set("codec", Value::text(c.codec));
    o.set("width", Value::integer(c.width));
    o.set("height", Value::integer(c.height));
    o.set("fps", Value::real(c.fps, 2));
    // The cast cuts off the fraction of a bit; fps keeps two decimals.
    o.set("bitrate", Value::integer(static_cast<int64_t>(c.bitrate)));
    // -1 stands for no video yet, which 0 could not: that would read as a frame arriving right
    // now. The metrics use the same mark, but count in seconds.
    o.set("last_frame_age_ms", Value::integer(c.last_frame_ms < 0 ? -1 : now_ms - c.last_frame_ms));
    o.set("frames", Value::integer(static_cast<int64_t>(c.frames)));
    o.set("frames_written", Value::integer(static_cast<int64_t>(c.frames_written)));
    o.set("frames_dropped", Value::integer(static_cast<int64_t>(c.frames_dropped)));
    o.set("bytes", Value::integer(static_cast<int64_t>(c.bytes)));
    o.set("junk_bytes", Value::integer(static_cast<int64_t>(c.junk_bytes)));
    o.set("connects", Value::integer(static_cast<int64_t>(c.connects)));
    o.set("reconnects", Value::integer(static_cast<int64_t>(c.reconnects)));
    o.set("attempts", Value::integer(static_cast<int64_t>(c.attempts)));
    o.set("outages", Value::integer(static_cast<int64_t>(c.outages)));
    o.set("outage_seconds", Value::real(c.outage_seconds));
    o.set("segment", Value::text(c.segment));
    o.set("segments", Value::integer(static_cast<int64_t>(c.segments)));
    o.set("bytes_on_disk", Value::integer(static_cast<int64_t>(c.bytes_on_disk)));
    // A camera without a bucket has no "s3" key at all, so a reader can tell "not used" from
    // "nothing uploaded yet".
    if (c.s3) {
      Value &u = o.set("s3", Value::object());
      u.set("uploaded", Value::integer(static_cast<int64_t>(c.s3_uploaded)));
      u.set("uploaded_bytes", Value::integer(static_cast<int64_t>(c.s3_uploaded_bytes)));
      u.set("pending", Value::integer(static_cast<int64_t>(c.s3_pending)));
      u.set("pending_bytes", Value::integer(static_cast<int64_t>(c.s3_pending_bytes)));
      u.set("failures", Value::integer(static_cast<int64_t>(c.s3_failures)));
      u.set("outages", Value::integer(static_cast<int64_t>(c.s3_outages)));
      u.set("outage_seconds", Value::real(c.s3_outage_seconds));
      u.set("unreachable", Value::flag(c.s3_failing));
      u.set("keep_free_waiting", Value::integer(static_cast<int64_t>(c.keep_free_waiting)));
    }
  }
  return v.json();
}

// Driven by tables: a new figure needs one more row and no other change. The outer loop goes over
// metrics and the inner one over cameras, because the text format wants all samples of a metric
// together under its HELP and TYPE lines.
std::string metrics_text(const std::vector<CameraSnapshot> &cams, int64_t now_ms) {
  std::string out;
  struct Metric {
    const char *name;
    const char *type;
    const char *help;
    // A plain function pointer, so the lambdas in the tables cannot capture anything. What they
    // need comes in as arguments; the time is there for the age of the last frame.
    double (*value)(const CameraSnapshot &, int64_t);
  };
  static const Metric kMetrics[] = {
      {"vxavi_camera_frames_total", "counter", "Whole video records received.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.frames); }},
      {"vxavi_camera_frames_written_total", "counter", "Video frames that reached a file.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.frames_written); }},
      {"vxavi_camera_frames_dropped_total", "counter", "Video frames received and not written.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.frames_dropped); }},
      {"vxavi_camera_bytes_total", "counter", "Record bytes received.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.bytes); }},
      {"vxavi_camera_junk_bytes_total", "counter", "Bytes that were no record and were stepped over.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.junk_bytes); }},
      {"vxavi_camera_connects_total", "counter", "Connections made.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.connects); }},
      {"vxavi_camera_reconnects_total", "counter", "Connections made after one was lost or failed.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.reconnects); }},
      {"vxavi_camera_connect_attempts_total", "counter", "Connection attempts.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.attempts); }},
      {"vxavi_camera_outages_total", "counter", "Outages ended.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.outages); }},
      {"vxavi_camera_outage_seconds_total", "counter", "Seconds of the outages ended.",
       [](const CameraSnapshot &c, int64_t) { return c.outage_seconds; }},
      {"vxavi_camera_last_frame_age_seconds", "gauge", "Seconds since the last whole video record (-1: none yet).",
       [](const CameraSnapshot &c, int64_t now) {
         return c.last_frame_ms < 0 ? -1.0 : static_cast<double>(now - c.last_frame_ms) / 1000.0;
       }},
      {"vxavi_camera_fps", "gauge", "Video frames per second over the last seconds.",
       [](const CameraSnapshot &c, int64_t) { return c.fps; }},
      {"vxavi_camera_receive_bytes_per_second", "gauge", "Received bytes per second over the last seconds.",
       [](const CameraSnapshot &c, int64_t) { return c.bitrate / 8.0; }},
      {"vxavi_camera_segments_total", "counter", "Segments closed.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.segments); }},
      {"vxavi_camera_disk_bytes", "gauge", "Bytes of the camera's segments on disk.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.bytes_on_disk); }},
      {"vxavi_camera_disk_free_bytes", "gauge", "Bytes free on the file system of the camera's storage.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.disk_free); }},
  };
  // Room enough for a double written with %.17g, which takes at most 24 characters, and used again
  // for each sample.
  char number[64];
  for (const Metric &m : kMetrics) {
    out += std::string("# HELP ") + m.name + " " + m.help + "\n";
    out += std::string("# TYPE ") + m.name + " " + m.type + "\n";
    for (const CameraSnapshot &c : cams) {
      // 17 significant digits let a double be read back exactly. Counters pass through double, so
      // they are exact up to 2^53; a whole number such as 25 prints as "25", without a decimal
      // point.
      std::snprintf(number, sizeof number, "%.17g", m.value(c, now_ms));
      out += std::string(m.name) + "{camera=\"" + label_value(c.name) + "\"} " + number + "\n";
    }
  }
  // The object storage's figures, for the cameras whose segments go to a bucket.
  static const Metric kStorageMetrics[] = {
      {"vxavi_camera_s3_uploaded_total", "counter", "Segments stored in the bucket by this process.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_uploaded); }},
      {"vxavi_camera_s3_uploaded_bytes_total", "counter", "Bytes of the segments stored in the bucket.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_uploaded_bytes); }},
      {"vxavi_camera_s3_pending_segments", "gauge", "Segments waiting in the spool for the bucket.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_pending); }},
      {"vxavi_camera_s3_pending_bytes", "gauge", "Bytes waiting in the spool for the bucket.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_pending_bytes); }},
      {"vxavi_camera_s3_failures_total", "counter", "Requests to the bucket that failed (each retried).",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_failures); }},
      {"vxavi_camera_s3_outages_total", "counter", "Runs of failed requests to the bucket.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.s3_outages); }},
      {"vxavi_camera_s3_outage_seconds_total", "counter", "Seconds the bucket failed the requests, the current outage included.",
       [](const CameraSnapshot &c, int64_t) { return c.s3_outage_seconds; }},
      {"vxavi_camera_s3_unreachable", "gauge", "1 while the bucket fails the requests.",
       [](const CameraSnapshot &c, int64_t) { return c.s3_failing ? 1.0 : 0.0; }},
      {"vxavi_camera_keep_free_waiting_segments", "gauge",
       "Segments keep_free left on the disk at its last look because the bucket does not hold them yet.",
       [](const CameraSnapshot &c, int64_t) { return static_cast<double>(c.keep_free_waiting); }},
  };
  // Without a bucket on at least one camera the whole block is left out, so no HELP or TYPE line
  // stands without samples.
  if (std::any_of(cams.begin(), cams.end(), [](const CameraSnapshot &c) { return c.s3; }))
    for (const Metric &m : kStorageMetrics) {
      out += std::string("# HELP ") + m.name + " " + m.help + "\n";
      out += std::string("# TYPE ") + m.name + " " + m.type + "\n";
      for (const CameraSnapshot &c : cams) {
        // Cameras without a bucket give no sample here; a 0 would look like a bucket that has
        // received nothing.
        if (!c.s3) continue;
        std::snprintf(number, sizeof number, "%.17g", m.value(c, now_ms));
        out += std::string(m.name) + "{camera=\"" + label_value(c.name) + "\"} " + number + "\n";
      }
    }
  // The state as one gauge per state name, 1 for the current one.
  out += "# HELP vxavi_camera_state The camera's state (1 for the current one).\n# TYPE vxavi_camera_state gauge\n";
  // Each camera gets a line for every state, the current one with 1 and the others with 0, so a
  // state that ends drops to 0 instead of vanishing from the output. The state comes from the
  // snapshot, so a full disk shows as disk-full whatever the network does. A state added to the
  // enum has to be added to this list too.
  for (const CameraSnapshot &c : cams)
    for (CameraState st : {CameraState::Connecting, CameraState::Recording, CameraState::Stalled, CameraState::DiskFull,
                           CameraState::Ended})
      out += "vxavi_camera_state{camera=\"" + label_value(c.name) + "\",state=\"" + state_name(st) + "\"} " +
             (c.state == st ? "1" : "0") + "\n";
  return out;
}

}  // namespace vxavi::serve
