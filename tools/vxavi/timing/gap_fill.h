// Where a camera skipped frames: the one rule that record (which fills the slots with empty
// frames), export and inspect (which report them) all apply, so that all three name the same
// gaps for the same stream.
//
// An AVI has one frame rate, so every frame slot the camera skipped becomes an empty video packet
// with the slot's stamp, and the file's measured rate stays the camera's own while the video keeps
// step with the audio. The usual interval is the median of the recent intervals; the stream may
// come from a pipe, so the whole stream is never at hand. The first frames are held back until
// that median is known, so that a drop among them is filled as well as a later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "timing/timeline.h"

namespace vxavi {

// An interval of at least 3/2 x the usual one is a gap.
constexpr int64_t kGapFactorNumerator = 3;
constexpr int64_t kGapFactorDenominator = 2;
constexpr std::size_t kGapWindow = 64;     // recent intervals the median is taken over
constexpr std::size_t kGapLookAhead = 8;   // intervals known before the first frame is placed
constexpr std::size_t kGapMaxHeld = 64;    // frames held at most while they are not known
// A longer jump is a discontinuity (the camera's clock was reset, or a hostile stamp), not a run
// of missed frames: it is reported and nothing is filled. Ten minutes, and never more slots than
// ten minutes at 60 frames per second, whatever rate the stamps claim.
constexpr int64_t kMaxGapTicks = 600 * kTicksPerSecond;
constexpr int64_t kMaxGapSlots = 600 * 60;

// One video frame as the rule placed it, in arrival order.
struct FramePlace {
  uint64_t frame = 0;      // its number among the video frames, from 0
  int64_t time = 0;        // its unwrapped 90 kHz time
  int64_t after = 0;       // the time the interval before it is measured from
  int64_t interval = 0;    // the usual interval in force (0 while none is known)
  int64_t missing = 0;     // empty frame slots that go before it
  bool gap = false;        // the interval before it is a gap (filled: missing > 0)
  bool discontinuity = false;  // a gap too long to fill: missing is 0
};

// The time of the k-th empty slot (1 to missing) before a frame.
inline int64_t slot_time(const FramePlace &p, int64_t k) { return p.after + k * p.interval; }

class GapRule {
 public:
  // The next video frame's unwrapped time (StampClock over the video stamps only).
  void push(int64_t time);
  // The caller can hold no more frames back: those held are placed with what is known.
  void decide_now();
  // The end of the stream: every frame held is placed.
  void finish() { decide_now(); }
  // The next placed frame, in arrival order; false while none is ready.
  bool next(FramePlace &p);
  // Frames pushed and not yet returned by next().
  std::size_t held() const { return waiting_.size() + placed_.size(); }

  uint64_t gaps() const { return gaps_; }                 // gaps filled
  uint64_t filled() const { return filled_; }             // empty slots in them
  uint64_t discontinuities() const { return discontinuities_; }

 private:
  void place(int64_t time, bool learn);
  int64_t usual() const;

  bool started_ = false;
  bool known_ = false;          // the look-ahead is over
  uint64_t placed_count_ = 0;
  int64_t last_ = 0;            // the latest time placed
  std::deque<int64_t> recent_;  // positive intervals, the latest last
  std::deque<int64_t> waiting_;  // times pushed while the interval is not known
  std::deque<FramePlace> placed_;
  int64_t lookahead_last_ = 0;
  std::size_t lookahead_intervals_ = 0;
  uint64_t gaps_ = 0, filled_ = 0, discontinuities_ = 0;
};

// A gap in a list of frame times: where it begins, how long it is, the slots missing in it (0
// for a discontinuity), and the number of the frame behind it.
struct Gap {
  int64_t at;
  int64_t length;
  int64_t missing;
  uint64_t frame;
};
Gap gap_of(const FramePlace &p);

// The gaps of frame times at hand, by the rule above: those filled and the discontinuities.
struct GapList {
  std::vector<Gap> gaps;
  std::vector<Gap> discontinuities;
  int64_t missing = 0;  // slots in the gaps
};
GapList stream_gaps(const std::vector<int64_t> &times);

}  // namespace vxavi
