// A camera's whole records as serve received them, and their fan-out: the recorder publishes
// each video and audio record once (shared, never copied again), and every subscriber (the
// camera's writer, a live view) takes them from a queue of its own with a bound, so that a slow
// subscriber loses its own frames and never slows the recorder or another subscriber.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tool_surface.h"

namespace vxavi::serve {

struct Frame {
  std::vector<uint8_t> bytes;  // the whole packet: 28-byte header and payload
  bool video = false;
  bool key = false;            // a picture a file may begin at (input/video_codec.h: is_key_picture)
  uint8_t kind = 0;
  uint8_t audio_coding = 0;
  uint32_t stamp = 0;          // the camera's 90 kHz stamp
  int64_t arrival_ms = 0;      // system clock when the whole record had arrived
  uint64_t connection = 0;     // the camera's connection it came on (stamps start over with a new one)
  const uint8_t *payload() const { return bytes.data() + kPacketHeaderSize; }
  std::size_t payload_size() const { return bytes.size() - kPacketHeaderSize; }
  // The record as the stream reader gave it (pointing into bytes).
  StreamRecord record() const {
    StreamRecord r;
    r.bytes = bytes.data();
    r.size = bytes.size();
    r.kind = kind;
    r.audio_coding = audio_coding;
    r.time_stamp = stamp;
    r.payload = payload();
    r.payload_length = static_cast<uint32_t>(payload_size());
    return r;
  }
};
using FramePtr = std::shared_ptr<const Frame>;

// One subscriber's queue. When a frame would pass the bound, the queue is emptied and the
// subscriber starts again at the next key frame (video) so that what it gets always decodes;
// dropped() counts what it lost.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  // Takes the oldest frame; false when none waits.
  bool pop(FramePtr &f);
  uint64_t dropped() const;

 private:
  friend class FrameHub;
  // False when the frame was dropped.
  bool offer(const FramePtr &f);
  mutable std::mutex m_;
  std::deque<FramePtr> q_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  bool need_key_ = true;  // a subscriber starts at a key frame
  uint64_t dropped_ = 0;
  std::function<void()> wake_;
};

class FrameHub {
 public:
  // A queue that gets every frame published from now on; wake is called (on the publisher's
  // thread, so it must only post work elsewhere) when a frame was queued. The subscription
  // ends when the last shared_ptr to it goes.
  std::shared_ptr<FrameQueue> subscribe(std::size_t max_bytes, std::function<void()> wake);
  // Never blocks on a subscriber.
  void publish(const FramePtr &f);

 private:
  std::mutex m_;
  std::vector<std::weak_ptr<FrameQueue>> subs_;
};

}  // namespace vxavi::serve
