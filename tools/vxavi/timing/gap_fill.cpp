/*
 * Compares each frame's interval with the median of recent ones and marks the frame with the empty
 * slots or the discontinuity before it. Times go from push() into waiting_ until decide_now() has
 * a first median, then through place() into placed_, which next() empties in arrival order. Once
 * the look-ahead is over, push() places each time at once.
 */
#include "timing/gap_fill.h"

#include <algorithm>

namespace vxavi {

int64_t GapRule::usual() const { return median_of({recent_.begin(), recent_.end()}); }

void GapRule::push(int64_t time) {
  if (known_) {
    place(time, true);
    return;
  }
  // Only a time later than all before it counts as an interval, so equal or backward stamps do not
  // advance the look-ahead; kGapMaxHeld ends the wait for such streams.
  if (!waiting_.empty() && time > lookahead_last_) ++lookahead_intervals_;
  if (waiting_.empty() || time > lookahead_last_) lookahead_last_ = time;
  waiting_.push_back(time);
  if (lookahead_intervals_ >= kGapLookAhead || waiting_.size() >= kGapMaxHeld) decide_now();
}

void GapRule::decide_now() {
  if (known_ || waiting_.empty()) return;
  // The intervals held back make the first median; the frames are then placed by it as any
  // later frame is, without adding their intervals to the window a second time.
  int64_t before = waiting_.front();
  for (std::size_t i = 1; i < waiting_.size(); ++i) {
    if (waiting_[i] > before) {
      recent_.push_back(waiting_[i] - before);
      before = waiting_[i];
    }
  }
  while (recent_.size() > kGapWindow) recent_.pop_front();
  known_ = true;
  const std::deque<int64_t> first = std::move(waiting_);
  waiting_.clear();
  for (const int64_t t : first) place(t, false);
}

void GapRule::place(int64_t time, bool learn) {
  FramePlace p;
  p.frame = placed_count_++;
  p.time = time;
  p.after = started_ ? last_ : time;
  if (!started_) {
    started_ = true;
    last_ = time;
    placed_.push_back(p);
    return;
  }
  p.interval = usual();
  const int64_t interval = time - last_;
  // In whole numbers: with a usual interval of 3600, 5400 is the shortest gap (2 * 5400 = 3 *
  // 3600), and it rounds to one missing slot.
  if (interval > 0 && p.interval > 0 && kGapFactorDenominator * interval >= kGapFactorNumerator * p.interval) {
    p.gap = true;
    const int64_t missing = missing_slots(interval, p.interval);
    if (interval > kMaxGapTicks || missing > kMaxGapSlots) {
      p.discontinuity = true;
      ++discontinuities_;
    } else if (missing > 0) {
      p.missing = missing;
      filled_ += static_cast<uint64_t>(missing);
      ++gaps_;
    }
  }
  // A filled gap joins the window too, after the median that judged it was taken; a discontinuity
  // stays out.
  if (learn && interval > 0 && !p.discontinuity) {
    recent_.push_back(interval);
    if (recent_.size() > kGapWindow) recent_.pop_front();
  }
  // A stamp that goes back leaves the clock where it was: the next interval is measured from
  // the latest frame.
  if (interval >= 0) last_ = time;
  placed_.push_back(p);
}

bool GapRule::next(FramePlace &p) {
  if (placed_.empty()) return false;
  p = placed_.front();
  placed_.pop_front();
  return true;
}

Gap gap_of(const FramePlace &p) { return {p.after, p.time - p.after, p.missing, p.frame}; }

GapList stream_gaps(const std::vector<int64_t> &times) {
  GapList list;
  GapRule rule;
  FramePlace p;
  auto drain = [&] {
    while (rule.next(p)) {
      if (p.discontinuity) list.discontinuities.push_back(gap_of(p));
      else if (p.missing > 0) list.gaps.push_back(gap_of(p));
    }
  };
  for (const int64_t t : times) {
    rule.push(t);
    drain();
  }
  // Without this, a list of five times would never leave waiting_ and would report no gaps.
  rule.finish();
  drain();
  list.missing = static_cast<int64_t>(rule.filled());
  return list;
}

}  // namespace vxavi
