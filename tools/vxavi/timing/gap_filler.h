// The gap filler: whole records in, the same records out in their order, with an empty video
// packet before a frame for every frame slot the camera skipped (the rule of timing/gap_fill.h),
// and the video stamps behind a jump too long to fill moved back, so that the frames after it
// follow on at the usual interval (an AVI has one rate, from its first and last stamp).
//
// The rule needs a few intervals before it knows the usual one, so the first frames wait; never
// longer than the recording's own checkpoint interval (about 1 s of stamps), so that a stop or a
// kill loses no more of them than the library's own writing would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "input/record_source.h"
#include "timing/gap_fill.h"
#include "tool_surface.h"

namespace vxavi {

constexpr std::size_t kListedDiscontinuities = 5;  // kept one by one (all are counted)

class GapFiller {
 public:
  // Each record handed on, with the stamp the camera gave it (before any move: the wall clock of
  // segments follows the camera's own clock, jumps included); a record is valid during the call.
  using Sink = std::function<void(const StreamRecord &record, uint32_t camera_stamp)>;
  explicit GapFiller(Sink sink) : sink_(std::move(sink)) {}

  // A whole record (no marker).
  void put(const StreamRecord &r);
  // The end of the stream: every record held goes on.
  void finish();

  const GapRule &rule() const { return rule_; }
  // The first jumps too long to fill (kListedDiscontinuities at most; rule() counts all).
  const std::vector<Gap> &discontinuities() const { return discontinuities_; }
  // Records held while the rule has not placed the frames before them.
  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    OwnedRecord record;
    uint32_t camera_stamp;
    int64_t time;  // a video frame's unwrapped time
  };
  // Records the look-ahead may hold; more, and the frames held are placed with what is known.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;
  static constexpr std::size_t kMaxHeldRecords = 4096;

  void release();
  void pop_held();
  void place(const FramePlace &p, uint8_t kind);
  void hand_on_shifted(const StreamRecord &r);

  Sink sink_;
  GapRule rule_;
  StampClock video_clock_;
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  std::vector<Gap> discontinuities_;
  int64_t shift_ = 0;  // ticks taken off the video stamps behind the discontinuities
};

}  // namespace vxavi
