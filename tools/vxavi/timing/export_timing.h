// The times export gives its frames and audio samples, apart from the muxers so that they can be
// checked (and fuzzed) alone: presentation and decoding times of pictures that are coded out of
// display order, and where each audio packet's samples go on the track's sample clock.
#pragma once

#include <cstdint>
#include <deque>
#include <queue>
#include <vector>

#include "timing/timeline.h"

namespace vxavi {

constexpr int64_t kExportAudioRate = 8000;  // what the voice decoders give

// 90 kHz ticks as 8 kHz samples, rounded to the nearest (also below 0); no stamp overflows it.
int64_t ticks_to_samples(int64_t ticks);

// Stamps that give no frame rate (the first two the same, as in bursts or all zero) are replaced
// by this rate, the recording's own default.
constexpr int64_t kFallbackFrameInterval = kTicksPerSecond / 25;

// Times of the frames of one video track, in decoding order.
//
// Each frame comes with its stamp and its display rank key (the picture order count; a key that
// restarts begins a new run, as at an IDR picture). The stamps, sorted, are laid onto the
// pictures in display order: a camera that stamps in decoding order gets its stamps shown in
// display order, one that stamps presentation times (they go back and forth with the order
// count) gets each picture its own stamp back. Presentation times rise strictly in display
// order. A frame is settled once depth later frames have come (depth: how many frames may follow
// one in decoding order and precede it in display order); its decoding time is then the
// presentation time depth places back, so decoding times rise strictly and never pass a frame's
// presentation time.
class FrameTimer {
 public:
  struct Frame {
    uint64_t index;  // in decoding order, from 0
    int64_t pts;
    int64_t dts;
  };

  explicit FrameTimer(int depth);

  // The next frame in decoding order: stamp in ticks, display key, and whether its key restarts
  // the order (no later frame goes before it in display order).
  void add(int64_t stamp, int64_t key, bool restart);
  // All frames settle (the end of the input).
  void finish();
  // The next settled frame, in decoding order.
  bool next(Frame &out);

  int depth() const { return depth_; }
  // The first two stamps were the same: stamps are replaced by 25 frames per second.
  bool fixed_rate() const { return fixed_rate_; }
  // Frames whose stamp was below the one before in decoding order.
  uint64_t stamps_back() const { return stamps_back_; }
  // Frames whose presentation time is their own stamp.
  uint64_t own_stamp() const { return own_stamp_; }
  // Presentation times moved up to keep them rising (stamps that repeat).
  uint64_t moved() const { return moved_; }

 private:
  struct Pending {
    int64_t stamp;
    int64_t key;
    bool has_pts = false;
    int64_t pts = 0;
  };
  void bump(Pending *chosen = nullptr);
  int64_t slot(uint64_t k) const { return slots_[static_cast<std::size_t>(k - slots_base_)]; }

  int depth_;
  uint64_t added_ = 0;
  uint64_t emitted_ = 0;
  std::deque<Pending> pending_;  // frames emitted_ .. added_ - 1
  std::size_t unsettled_ = 0;     // pending frames without a presentation time
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> stamps_;
  std::deque<int64_t> slots_;  // presentation times in display order, from slots_base_
  uint64_t slots_base_ = 0;
  uint64_t bumps_ = 0;
  int64_t step_ = 1;  // the spacing of the decoding times before the first presentation time
  int64_t first_stamp_ = 0;
  bool fixed_rate_ = false;
  bool finished_ = false;
  int64_t max_stamp_ = 0;
  uint64_t stamps_back_ = 0;
  uint64_t own_stamp_ = 0;
  uint64_t moved_ = 0;
};

// Where audio packets' samples go on the track's sample clock (samples from the export's first
// frame). By stamp: a packet starts at its stamp; a gap of more than half a packet is filled with
// silence, an overlap is cut, and a jump of more than kMaxSilence is a discontinuity (the packet
// follows on, the clock is taken up from there). By arrival: each packet follows the one before,
// starting where the video had got to when the first one came, as the AVI recording lays its
// audio out. Automatic placement goes by stamp until the stamps say nothing: two packets with
// one stamp, a first stamp more than kStampDisagreement from the video frame it came with, or a
// stamp that leaves the audio's own course (the stamp before plus its samples) by more than that
// while the video did not move as far.
class AudioPlacer {
 public:
  enum class Mode { Auto, Stamps, Arrival };
  enum class Reason { None, Constant, Disagree, Chosen };

  static constexpr int64_t kMaxSilence = 10 * 60 * kExportAudioRate;        // 10 minutes
  static constexpr int64_t kStampDisagreement = 2 * kTicksPerSecond;        // 2 s

  struct Placement {
    int64_t at = 0;       // where the packet's first kept sample goes
    int64_t silence = 0;  // samples of silence before it (from the end so far)
    int64_t cut = 0;      // samples dropped from the packet's front (all: the packet is left out)
  };

  explicit AudioPlacer(Mode mode) : by_arrival_(mode == Mode::Arrival), fixed_(mode != Mode::Auto) {
    if (by_arrival_) reason_ = Reason::Chosen;
  }

  // A packet of n samples whose stamp falls at stamp ticks and that came after the video frame at
  // arrival ticks (both from the export's first frame).
  Placement place(int64_t stamp, int64_t arrival, int64_t n);

  // What the next packet's stamp says about the stamps, before the packet before it is placed
  // (the first packet is placed once the second has come: two with one stamp are placed by arrival
  // from the first on).
  void look_ahead(int64_t next_stamp) {
    if (!fixed_ && !by_arrival_ && !started_ && have_pending_ && clamp(next_stamp) == pending_stamp_) {
      by_arrival_ = true;
      reason_ = Reason::Constant;
    }
  }
  void expect(int64_t stamp) {
    have_pending_ = true;
    pending_stamp_ = clamp(stamp);
  }

  bool started() const { return started_; }
  int64_t first() const { return first_; }
  int64_t end() const { return end_; }
  bool by_arrival() const { return by_arrival_; }
  Reason reason() const { return reason_; }
  uint64_t discontinuities() const { return discontinuities_; }

 private:
  static int64_t clamp(int64_t t);

  bool by_arrival_;
  bool fixed_;
  bool have_pending_ = false;
  int64_t pending_stamp_ = 0;
  Reason reason_ = Reason::None;
  bool started_ = false;
  int64_t first_ = 0;
  int64_t end_ = 0;
  int64_t shift_ = 0;  // samples taken off stamps since discontinuities
  bool have_last_ = false;
  int64_t last_stamp_ = 0;
  int64_t last_arrival_ = 0;
  int64_t last_n_ = 0;
  uint64_t discontinuities_ = 0;
};

}  // namespace vxavi
