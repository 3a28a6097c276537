/*
 * Compares each video frame's interval with the median of recent ones and answers a long interval
 * with stamps for empty frames.
 */
#include "input/gap_fill.h"

namespace vxavi {

std::vector<uint32_t> GapFiller::before_frame(uint32_t stamp) {
  std::vector<uint32_t> slots;
  const int64_t now = clock_(stamp);
  if (!have_last_) {
    have_last_ = true;
    last_ = now;
    last_stamp_ = stamp;
    return slots;
  }
  const int64_t interval = now - last_;
  if (interval > 0 && recent_.size() >= kMinIntervals) {
    const int64_t median = median_of({recent_.begin(), recent_.end()});
    // At least 1.5 x the median, in whole numbers: for a median of 3600, 5400 passes and 5399 does
    // not.
    if (2 * interval >= 3 * median) {
      const int64_t missing = missing_slots(interval, median);
      for (int64_t k = 1; k <= missing; ++k)
        slots.push_back(static_cast<uint32_t>(last_stamp_ + static_cast<uint32_t>(k * median)));
      filled_ += static_cast<uint64_t>(missing);
      if (missing > 0) ++gaps_;
    }
  }
  if (interval > 0) {
    recent_.push_back(interval);
    if (recent_.size() > kWindow) recent_.pop_front();
  }
  // A stamp that steps back leaves the reference at the later frame.
  if (interval >= 0) {
    last_ = now;
    last_stamp_ = stamp;
  }
  return slots;
}

}  // namespace vxavi
