// The camera's 90 kHz time stamps on one continuous clock, and what the intervals between video
// frames say: the usual interval (the median) and the frame slots missing in a longer one (which
// intervals are gaps is the rule of timing/gap_fill.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

constexpr int64_t kTicksPerSecond = 90000;

// Unwraps 32-bit stamps: each stamp is taken as the nearest value to the one before it, so a
// stamp past 2^32 continues the clock and one that goes back a little stays a step back.
class StampClock {
 public:
  int64_t operator()(uint32_t stamp) {
    if (!started_) {
      started_ = true;
      last_stamp_ = stamp;
      last_ = stamp;
      return last_;
    }
    const auto delta = static_cast<int32_t>(stamp - last_stamp_);
    if (delta < 0) ++backwards_;
    else if (stamp < last_stamp_) ++wraps_;
    last_stamp_ = stamp;
    last_ += delta;
    return last_;
  }
  uint64_t backwards() const { return backwards_; }
  uint64_t wraps() const { return wraps_; }

 private:
  bool started_ = false;
  uint32_t last_stamp_ = 0;
  int64_t last_ = 0;
  uint64_t backwards_ = 0;
  uint64_t wraps_ = 0;
};

// "1.234 s": ticks as seconds, as the reports show a time or a length.
std::string seconds_text(int64_t ticks);

// The median of the positive intervals between consecutive times (0 when there are none).
int64_t median_interval(const std::vector<int64_t> &times);
// The median of a list of intervals (the upper one of an even count; 0 for none).
int64_t median_of(std::vector<int64_t> intervals);

// The frame slots missing in an interval of the given length: the interval in median intervals,
// rounded to the nearest whole number, less the one the frame that ends it takes (none for an
// interval no longer than the median).
int64_t missing_slots(int64_t interval, int64_t median);

// Frames per second over intervals: the lowest (the longest interval), the average over the
// whole span, and the highest (the shortest interval).
struct RateRange {
  double min = 0;
  double avg = 0;
  double max = 0;
};
RateRange frame_rates(const std::vector<int64_t> &times);

}  // namespace vxavi
