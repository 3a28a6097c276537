// A camera's writer: the thread that turns the camera's records into segments through the
// tool's recording stages (the library feed with gap filling, the splitting writer, the segment
// run with its index and keep rules). Each camera has its own, so that a slow or full disk, or a
// library call that takes long, holds up only this camera; the network side hands it records
// through a bounded queue and never waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/tool.h"
#include "serve/config.h"
#include "serve/frames.h"
#include "serve/status.h"
#include "timing/gap_fill.h"

namespace vxavi::s3 {
class SegmentArchive;
}  // namespace vxavi::s3

namespace vxavi {
class SplittingWriter;
class GapFiller;
class SegmentRun;
}  // namespace vxavi

namespace vxavi::serve {

// A segment the writer closed and listed in the camera's index (for those who act on closed
// segments, such as an upload to other storage). Called on the writer's thread.
struct ClosedSegment {
  std::string camera;
  std::string path;     // the file
  std::string index;    // the camera's index
  SegmentEntry entry;   // its index line
};
using SegmentClosedHook = std::function<void(const ClosedSegment &)>;

class CameraWriter {
 public:
  static constexpr std::size_t kQueueBytes = std::size_t{16} << 20;
  // The writer takes what waits at most once per this time (what a kill may lose grows by it).
  static constexpr int64_t kBatchMs = 100;

  CameraWriter(const ServeConfig &config, const CameraConfig &camera, CameraStatus &status, SegmentClosedHook hook);
  ~CameraWriter();

  // Finds the segment a killed run left unclosed and repairs it into the index, then starts the thread.
  void start();
  // From the network side, never blocking: false when the queue is full and the frame was dropped.
  bool frame(FramePtr f);
  // From a file source, which waits for the writer instead (queued_bytes): never dropped.
  void frame_lossless(FramePtr f) { push(Event{Event::Type::Frame, std::move(f), 0, {}}, false); }
  // A connection ended at at_ms (of its last video record) for reason: the segment closes, and
  // the outage is listed once video comes again (or at the stop). An empty reason: the end of a
  // file or of standard input, no outage.
  void connection_ended(int64_t at_ms, const std::string &reason);
  // Bytes waiting: a file source waits while the writer is behind.
  std::size_t queued_bytes() const;
  // Closes the segment, lists the open outage, and ends the thread.
  void stop();
  // What makes room while the disk is full (the storage's keep_free rule); called on the
  // writer's thread. Set before start().
  void set_make_room(std::function<void()> f) { make_room_ = std::move(f); }
  // Waits until the segments waiting for the camera's bucket are stored (none: returns at once).
  void finish_uploads();
  // Whether the camera's segment file at path waits for its bucket (any thread).
  bool waiting_for_bucket(const std::string &path) const;

  // Repairs the segment a killed run left unclosed (named by the camera's marker file), before
  // the thread starts; true when there was one. With the camera's bucket (archive), the rebuilt
  // segment is queued for it as a closed one is, so that it reaches the bucket once.
  static bool recover(const ServeConfig &config, const CameraConfig &camera, s3::SegmentArchive *archive = nullptr);
  // The same for this camera, with its bucket.
  bool recover_unclosed() { return recover(config_, camera_, archive_.get()); }

 private:
  struct Event {
    enum class Type { Frame, Ended, Stop } type = Type::Frame;
    FramePtr frame;
    int64_t at_ms = 0;
    std::string reason;
  };
  bool push(Event e, bool bounded);
  void run();
  void handle_frame(const Frame &f);
  void start_recorder();
  void finish_recorder();
  void after_write();
  void write_failed(const std::string &what, int err);
  bool space_returned(int64_t now);
  void list_outage(int64_t to_ms);
  void set_marker(const std::string &segment_path);

  const ServeConfig &config_;
  const CameraConfig &camera_;
  CameraStatus &status_;
  SegmentClosedHook hook_;
  std::function<void()> make_room_;
  RecordOptions opts_;
  std::unique_ptr<s3::SegmentArchive> archive_;  // the camera's bucket, when it has one
  std::string index_;
  std::string marker_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Event> q_;
  std::size_t q_bytes_ = 0;
  bool idle_ = false;       // the writer waits for work: a push wakes it
  bool stopping_ = false;
  bool need_key_after_drop_ = false;  // the network side dropped frames: start again at a key frame
  std::thread thread_;

  // The writer thread's own.
  std::unique_ptr<SegmentRun> run_;
  std::unique_ptr<SplittingWriter> recorder_;
  std::unique_ptr<GapFiller> feed_;
  int64_t arrival_ms_ = 0;        // the latest record given to the feed
  // Arrivals of the video frames given to the feed that the gap rule may still hold back, by
  // stamp: the segments' clock reads the one of the frame it times.
  std::deque<std::pair<uint32_t, int64_t>> arrivals_;
  int64_t arrival_of(const uint32_t *stamp) const;
  uint64_t connection_ = 0;       // of the frames fed to recorder_
  bool need_key_ = true;          // video waits for a key frame (a new connection, after a drop)
  std::string open_segment_;      // the segment being written
  bool outage_open_ = false;
  int64_t outage_from_ = 0;
  std::string outage_reason_;
  bool disk_full_ = false;
  int64_t disk_full_logged_ = 0;
  int64_t disk_checked_ = 0;
  uint64_t disk_full_dropped_ = 0;
  std::string unlisted_;          // a segment the disk filled up in: repaired when space returns
  int64_t last_video_arrival_ = -1;
};

// Bytes free for an unprivileged writer on the file system that holds path; 0 when unknown.
uint64_t free_bytes(const std::string &path);

}  // namespace vxavi::serve
