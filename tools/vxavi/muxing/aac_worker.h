// AAC encoding on a thread of its own, so that it overlaps the reading and writing of the
// video (it is the slowest part of an export). Whole frames go in; packets come out in order and
// are written by the caller's thread, the only one that touches the muxer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "muxing/av_support.h"

namespace vxavi {

class AacWorker {
 public:
  explicit AacWorker(AVCodecContext *enc) : enc_(enc), thread_(start_thread()) {}
  ~AacWorker() { stop(); }
  AacWorker(const AacWorker &) = delete;
  AacWorker &operator=(const AacWorker &) = delete;

  // Samples from pts on (encoder time base); the last call may end in a partial frame.
  void submit(std::vector<float> samples, int64_t pts);
  // Packets encoded so far; with wait, all of them once the encoder is flushed.
  std::vector<PacketPtr> take(bool wait);
  // Packets of every frame submitted so far, once the thread has encoded them (the encoder
  // still holds the latest frame or so: its look-ahead).
  std::vector<PacketPtr> take_encoded();

 private:
  struct Job {
    std::vector<float> samples;
    int64_t pts;
  };

  // The thread starts with the stop signals blocked, so that they reach the reading thread and
  // end its wait for input.
  std::thread start_thread();
  void stop();
  void run();
  std::string collect();

  AVCodecContext *enc_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  std::vector<PacketPtr> packets_;
  bool ending_ = false;
  bool finished_ = false;
  bool busy_ = false;  // a job is being encoded
  std::string error_;
  std::thread thread_;  // last: it starts once the rest is set up
};

}  // namespace vxavi
