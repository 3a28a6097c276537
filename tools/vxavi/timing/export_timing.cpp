#include "timing/export_timing.h"

#include <algorithm>
#include <limits>

namespace vxavi {

namespace {

// Far beyond any unwrapped stamp, and far enough from the ends that sums of two stay inside.
constexpr int64_t kStampLimit = int64_t{1} << 62;

int64_t clamp_stamp(int64_t t) { return std::clamp(t, -kStampLimit, kStampLimit); }

}  // namespace

int64_t ticks_to_samples(int64_t ticks) {
  // Whole seconds and the rest apart, so that the product never leaves 64 bits.
  const bool negative = ticks < 0;
  const int64_t a = negative ? (ticks == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -ticks)
                             : ticks;
  const int64_t seconds = a / kTicksPerSecond;
  const int64_t rest = a % kTicksPerSecond;
  const int64_t samples = seconds * kExportAudioRate + (rest * kExportAudioRate + kTicksPerSecond / 2) / kTicksPerSecond;
  return negative ? -samples : samples;
}

FrameTimer::FrameTimer(int depth) : depth_(std::clamp(depth, 0, 16)) {}

void FrameTimer::add(int64_t stamp, int64_t key, bool restart) {
  if (finished_) return;
  stamp = clamp_stamp(stamp);
  if (added_ == 0) first_stamp_ = stamp;
  if (added_ == 1 && stamp == first_stamp_) fixed_rate_ = true;
  if (fixed_rate_) stamp = first_stamp_ + static_cast<int64_t>(std::min<uint64_t>(added_, uint64_t{1} << 40)) * kFallbackFrameInterval;
  if (added_ > 0 && stamp < max_stamp_) ++stamps_back_;
  max_stamp_ = added_ == 0 ? stamp : std::max(max_stamp_, stamp);
  if (restart)
    while (unsettled_ > 0) bump();
  pending_.push_back({stamp, key});
  ++unsettled_;
  stamps_.push(stamp);
  ++added_;
  while (unsettled_ > static_cast<std::size_t>(depth_)) bump();
  // Counts that keep going down (no encoder's, a hostile stream's) would hold the first frame,
  // and all behind it, for good: past twice the depth it is settled as it stands.
  while (pending_.size() > 2 * static_cast<std::size_t>(depth_) + 2 && !pending_.front().has_pts) bump(&pending_.front());
}

void FrameTimer::finish() {
  while (unsettled_ > 0) bump();
  finished_ = true;
}

// The unsettled frame first in display order (or the one given) takes the smallest stamp not
// yet given.
void FrameTimer::bump(Pending *chosen) {
  Pending *first = chosen;
  for (Pending &p : pending_)
    if (chosen == nullptr && !p.has_pts && (first == nullptr || p.key < first->key)) first = &p;
  if (first == nullptr) return;
  const int64_t stamp = stamps_.top();
  stamps_.pop();
  int64_t t = stamp;
  if (bumps_ == 0) {
    // The decoding times before the first presentation time are spaced as the frames held are.
    int64_t lo = stamp, hi = stamp;
    for (const Pending &p : pending_) {
      lo = std::min(lo, p.stamp);
      hi = std::max(hi, p.stamp);
    }
    step_ = pending_.size() > 1 ? std::max<int64_t>(1, (hi - lo) / static_cast<int64_t>(pending_.size() - 1))
                                : kFallbackFrameInterval;
  } else if (t <= slots_.back()) {
    t = slots_.back() + 1;
    ++moved_;
  }
  first->pts = t;
  first->has_pts = true;
  if (t == first->stamp) ++own_stamp_;
  --unsettled_;
  slots_.push_back(t);
  ++bumps_;
}

bool FrameTimer::next(Frame &out) {
  if (pending_.empty() || !pending_.front().has_pts) return false;
  const uint64_t i = emitted_;
  const auto depth = static_cast<uint64_t>(depth_);
  // Settled frames have a rank of at least i - depth, so that slot is given (see the class).
  const int64_t dts = i < depth ? slot(0) - static_cast<int64_t>(depth - i) * step_ : slot(i - depth);
  out = {i, pending_.front().pts, dts};
  pending_.pop_front();
  ++emitted_;
  // Slots no later decoding time needs go, but for the last, which the next one must pass.
  const uint64_t needed = emitted_ < depth ? 0 : emitted_ - depth;
  while (slots_.size() > 1 && slots_base_ < needed) {
    slots_.pop_front();
    ++slots_base_;
  }
  return true;
}

int64_t AudioPlacer::clamp(int64_t t) { return clamp_stamp(t); }

AudioPlacer::Placement AudioPlacer::place(int64_t stamp, int64_t arrival, int64_t n) {
  Placement p;
  stamp = clamp_stamp(stamp);
  arrival = clamp_stamp(arrival);
  if (n <= 0) {
    p.at = end_;
    return p;
  }
  if (!fixed_ && !by_arrival_) {
    // The first stamp against the video's; each later one against where the one before and its
    // samples lead, less what the video moved on meanwhile (a pause in the audio moves both, a
    // stall of the video neither, a jump of the audio's clock only the stamp).
    const int64_t off = !have_last_ ? stamp - arrival
                                    : (stamp - (last_stamp_ + last_n_ * kTicksPerSecond / kExportAudioRate)) -
                                          (arrival - last_arrival_);
    if (have_last_ && stamp == last_stamp_) {
      by_arrival_ = true;
      reason_ = Reason::Constant;
    } else if (off > kStampDisagreement || -off > kStampDisagreement) {
      by_arrival_ = true;
      reason_ = Reason::Disagree;
    }
  }
  have_last_ = true;
  last_stamp_ = stamp;
  last_arrival_ = arrival;
  last_n_ = n;
  if (by_arrival_) {
    if (!started_) {
      first_ = end_ = std::max<int64_t>(0, ticks_to_samples(arrival));
      started_ = true;
    }
    p.at = end_;
    end_ += n;
    return p;
  }
  int64_t start = ticks_to_samples(stamp) - shift_;
  if (!started_) {
    if (start + n <= 0) {  // wholly before the export's first frame
      p.cut = n;
      return p;
    }
    if (start < 0) {
      p.cut = -start;
      start = 0;
    }
    first_ = start;
    started_ = true;
    p.at = start;
    end_ = start + n - p.cut;
    return p;
  }
  const int64_t drift = start - end_;
  if (2 * drift > n || -2 * drift > n) {
    if (drift > kMaxSilence || -drift > kMaxSilence) {
      // A jump, not a pause: the packet follows on and later stamps count from it.
      shift_ += drift;
      ++discontinuities_;
    } else if (drift > 0) {
      p.silence = drift;
    } else {
      p.cut = std::min(-drift, n);
    }
  }
  p.at = end_ + p.silence;
  end_ = p.at + n - p.cut;
  return p;
}

}  // namespace vxavi
