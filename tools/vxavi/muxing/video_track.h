// The video track: pictures copied as they are, each given its presentation and decoding time by
// the frame timer (timing/export_timing.h) and written once those are settled, in decoding order.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "muxing/av_support.h"
#include "muxing/muxer.h"
#include "timing/clip.h"
#include "timing/display_times.h"
#include "timing/export_timing.h"
#include "tool_surface.h"

namespace vxavi {

// What the video track opens with: the clip's first picture's format.
using VideoTrackFormat = ClipVideo;

class VideoTrack {
 public:
  // The stream is added to the muxer (before its header is written).
  // summarise: the frames' times are kept for the summary (times()); without it they are not
  // looked at again (a quiet export).
  VideoTrack(Muxer &mux, const ClipVideo &format, FrameOrder order, bool summarise = true);

  // The next picture in decoding order, stamp in ticks from the track's first frame, with its
  // display key (FrameOrder::Decode: any; the track shows pictures as decoded).
  void add(int64_t stamp, bool key, const DisplayKey &display, const uint8_t *data, std::size_t size);
  // A picture left out: it takes its stamp and display key from the frame timer, as if it were
  // written, so that the others' times do not move.
  void leave_out(int64_t stamp, const DisplayKey &display);
  // The end of the input: every picture waiting is written.
  void finish();

  uint64_t frames() const { return written_; }
  const FrameTimer &timer() const { return timer_; }
  FrameOrder order() const { return order_; }
  const DisplayTimes &times() const { return times_; }

 private:
  void drain();
  void write(PacketPtr pkt, int64_t duration);

  Muxer &mux_;
  FrameOrder order_;
  bool summarise_;
  FrameTimer timer_;
  AVStream *st_ = nullptr;
  std::deque<PacketPtr> waiting_;  // null: a picture left out
  int64_t last_dts_ = 0;
  bool have_dts_ = false;
  PacketPtr held_;  // fragmented MP4: the latest settled frame, until the next one's time is known
  int64_t last_interval_ = 0;
  int64_t last_order_ = 0;
  uint64_t written_ = 0;
  DisplayTimes times_;
};

}  // namespace vxavi
