// What the summary says of an export's frame times, kept as the frames are written so that it
// stays the same size however long the stream: the count, the span, the shortest and longest
// interval, and the gaps by the one gap rule (timing/gap_fill.h), in display order. Frames arrive
// in decoding order; a frame's presentation time is never below its decoding time and decoding
// times rise, so every time up to the latest decoding time is final and leaves the small
// reordering window at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "timing/gap_fill.h"
#include "timing/timeline.h"

namespace vxavi {

class DisplayTimes {
 public:
  // Gaps listed one by one at most (the count and slots go on beyond it).
  static constexpr std::size_t kListedGaps = 1000;

  // One frame as written: its presentation and decoding time.
  void add(int64_t pts, int64_t dts);
  // The end: the window empties.
  void finish();

  uint64_t frames() const { return frames_; }
  int64_t first() const { return first_; }
  int64_t last() const { return last_; }
  // Frames per second as frame_rates() gives them for the sorted times.
  RateRange rates() const;
  // The gaps as stream_gaps() gives them for the sorted times, up to kListedGaps of each kind.
  const GapList &gaps() const { return gaps_; }
  uint64_t gap_count() const { return gap_count_; }
  uint64_t discontinuity_count() const { return discontinuity_count_; }
  // The longest gap (length 0 when there is none).
  Gap longest_gap() const { return longest_; }
  // Gaps or discontinuities past kListedGaps that only the counts hold.
  bool gaps_capped() const { return gap_count_ > gaps_.gaps.size() || discontinuity_count_ > gaps_.discontinuities.size(); }

 private:
  void take(int64_t t);
  void drain_rule();

  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> window_;
  GapRule rule_;
  uint64_t frames_ = 0;
  int64_t first_ = 0, last_ = 0;
  int64_t shortest_ = 0, longest_interval_ = 0;
  GapList gaps_;
  uint64_t gap_count_ = 0, discontinuity_count_ = 0;
  Gap longest_{0, 0, 0, 0};
};

}  // namespace vxavi
