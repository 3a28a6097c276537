// Where a recording needs empty "drop" frames: an AVI has one frame rate, so every frame slot the
// camera skipped becomes an empty video packet with the slot's stamp, and the file's measured
// rate stays the camera's own while the video keeps step with the audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "input/timeline.h"

namespace vxavi {

class GapFiller {
 public:
  // The stamps of the empty frames that go before the video frame stamped `stamp`: one per frame
  // slot missing since the frame before, where the interval is at least 1.5 x the usual one.
  // The usual interval is the median of the last intervals seen (the stream may come from a
  // pipe, so the whole stream is never at hand).
  std::vector<uint32_t> before_frame(uint32_t stamp);
  uint64_t filled() const { return filled_; }
  uint64_t gaps() const { return gaps_; }

  static constexpr std::size_t kWindow = 64;     // intervals the median is taken over
  static constexpr std::size_t kMinIntervals = 8;  // fewer: no median yet, nothing filled

 private:
  StampClock clock_;
  bool have_last_ = false;
  int64_t last_ = 0;
  uint32_t last_stamp_ = 0;
  std::deque<int64_t> recent_;
  uint64_t filled_ = 0;
  uint64_t gaps_ = 0;
};

}  // namespace vxavi
