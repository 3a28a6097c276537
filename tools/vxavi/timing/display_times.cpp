/*
 * Puts frame times that arrive in decoding order into display order and folds them into running
 * totals. Times wait in a queue until the decoding time reaches them, then update the interval
 * extremes and pass through the gap rule, whose results are drained after each push.
 */
#include "timing/display_times.h"

#include <algorithm>

namespace vxavi {

void DisplayTimes::add(int64_t pts, int64_t dts) {
  window_.push(pts);
  // With 0, 3600 and 7200 waiting, a dts of 3600 releases the first two.
  while (!window_.empty() && window_.top() <= dts) {
    take(window_.top());
    window_.pop();
  }
}

void DisplayTimes::finish() {
  while (!window_.empty()) {
    take(window_.top());
    window_.pop();
  }
  rule_.finish();
  drain_rule();
  gaps_.missing = static_cast<int64_t>(rule_.filled());
}

void DisplayTimes::take(int64_t t) {
  if (frames_ == 0) first_ = t;
  else if (t - last_ > 0) {
    const int64_t d = t - last_;
    // Repeated times never get here, so 0 can mean no interval yet.
    if (shortest_ == 0 || d < shortest_) shortest_ = d;
    longest_interval_ = std::max(longest_interval_, d);
  }
  last_ = t;
  ++frames_;
  rule_.push(t);
  drain_rule();
}

void DisplayTimes::drain_rule() {
  FramePlace p;
  while (rule_.next(p)) {
    if (p.discontinuity) {
      if (gaps_.discontinuities.size() < kListedGaps) gaps_.discontinuities.push_back(gap_of(p));
      ++discontinuity_count_;
    } else if (p.missing > 0) {
      const Gap g = gap_of(p);
      if (gaps_.gaps.size() < kListedGaps) gaps_.gaps.push_back(g);
      // The first of equally long ones, as a search over the list finds it.
      if (gap_count_ == 0 || g.length > longest_.length) longest_ = g;
      ++gap_count_;
    }
  }
}

RateRange DisplayTimes::rates() const {
  RateRange r;
  // Without an interval the divisions below would be by zero.
  if (shortest_ == 0) return r;
  const auto tps = static_cast<double>(kTicksPerSecond);
  r.min = tps / static_cast<double>(longest_interval_);
  r.max = tps / static_cast<double>(shortest_);
  const int64_t span = last_ - first_;
  // Frames at 0, 3600 and 7200 span two intervals: 2 * 90000 / 7200 = 25.
  if (span > 0) r.avg = static_cast<double>(frames_ - 1) * tps / static_cast<double>(span);
  return r;
}

}  // namespace vxavi
