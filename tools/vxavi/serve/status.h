// What serve knows of each camera, for /api/cameras, /metrics and the log: the network side
// and the camera's writer fill it in on their threads, the status server reads a copy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vxavi::serve {

// connecting: no connection (trying, or waiting for the camera to connect); recording: video
// arrives and is written; stalled: a connection that has delivered no whole video record for a
// while (the watchdog ends it); disk-full: the storage has no room, nothing is written; ended:
// a file or standard input was read to its end.
enum class CameraState { Connecting, Recording, Stalled, DiskFull, Ended };
const char *state_name(CameraState s);

struct CameraSnapshot {
  std::string name;
  std::string source;
  CameraState state = CameraState::Connecting;
  int64_t since_ms = 0;         // when the state began
  std::string codec;            // "h264", "hevc"; empty before the first video
  int width = 0, height = 0;
  double fps = 0;               // measured from arrivals over the last seconds
  double bitrate = 0;           // bits per second over the same window
  int64_t last_frame_ms = -1;   // arrival of the last whole video record
  uint64_t frames = 0;          // video records received
  uint64_t bytes = 0;           // record bytes received
  uint64_t frames_written = 0;  // video frames that reached a file
  uint64_t frames_dropped = 0;  // received and not written (queue full, disk full, before the first key frame)
  uint64_t junk_bytes = 0;      // bytes that were no record, stepped over
  uint64_t connects = 0;        // connections made
  uint64_t reconnects = 0;      // connections made after one was lost or failed
  uint64_t attempts = 0;        // connection attempts (tcp://)
  uint64_t outages = 0;         // outages ended and listed in the index
  double outage_seconds = 0;    // their length
  std::string segment;          // the segment being written (relative to the storage)
  uint64_t bytes_on_disk = 0;   // of the segments listed, plus the one being written
  uint64_t segments = 0;        // segments closed by this process
  uint64_t disk_free = 0;       // bytes free on the storage's file system
  // Object storage (when the camera's segments go to a bucket): its uploader's figures.
  bool s3 = false;
  uint64_t s3_uploaded = 0;          // segments stored by this process
  uint64_t s3_uploaded_bytes = 0;
  uint64_t s3_pending = 0;           // segments waiting in the spool
  uint64_t s3_pending_bytes = 0;
  uint64_t s3_failures = 0;          // tries that failed
  uint64_t s3_outages = 0;           // runs of failures
  double s3_outage_seconds = 0;      // their length, the current one included
  bool s3_failing = false;           // the last try failed
  // Segments keep_free would have removed at its last look but left alone: not yet in the bucket.
  uint64_t keep_free_waiting = 0;
};

class CameraStatus {
 public:
  explicit CameraStatus(CameraSnapshot initial) : s_(std::move(initial)) {}
  template <class F> void update(F &&f) {
    std::lock_guard<std::mutex> lock(m_);
    f(s_);
  }
  // Sets the network side's state (and since) when it changes.
  void set_state(CameraState st, int64_t now_ms);
  // The writer's: while the disk is full, the camera shows disk-full whatever the network does.
  void set_disk_full(bool full, int64_t now_ms);
  // A whole video record of n bytes arrived at now_ms (for fps and bitrate).
  void video_arrived(int64_t now_ms, std::size_t n);
  void audio_arrived(std::size_t n);
  CameraSnapshot snapshot(int64_t now_ms) const;
  // Called on every snapshot, for figures kept elsewhere (the object storage's uploader).
  void set_refresh(std::function<void(CameraSnapshot &)> refresh) {
    std::lock_guard<std::mutex> lock(m_);
    refresh_ = std::move(refresh);
  }

 private:
  mutable std::mutex m_;
  CameraSnapshot s_;
  bool disk_full_ = false;
  int64_t disk_full_since_ = 0;
  // Arrivals of the last seconds: time and bytes.
  std::deque<std::pair<int64_t, std::size_t>> recent_;
  std::function<void(CameraSnapshot &)> refresh_;
};

// The body of GET /api/cameras: {"cameras": [...]} with the fields above.
std::string cameras_json(const std::vector<CameraSnapshot> &cams, int64_t now_ms);
// The body of GET /metrics in the Prometheus text format.
std::string metrics_text(const std::vector<CameraSnapshot> &cams, int64_t now_ms);

}  // namespace vxavi::serve
