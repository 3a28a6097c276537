// Arbitrary video stamps through the gap rule of the command-line tool (record fills its gaps,
// export and inspect report them). The input is five bytes per frame: a control byte (bit 0: the
// caller can hold no more and asks for a decision now) and the frame's 32-bit stamp. Every frame
// must come back once, in order, with its own time; what goes before it must lie between it and
// the frame before; no frame may bring more than the stated limit of empty slots, and no more
// frames than the look-ahead may wait. The rule over the whole list gives the same gaps.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "timing/gap_fill.h"

using namespace vxavi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxfuzz::Input in = vxfuzz::make_input(data, size);
  StampClock clock;
  GapRule rule;
  std::vector<int64_t> times;
  std::vector<Gap> gaps, jumps;
  uint64_t returned = 0, missing = 0;
  auto drain = [&] {
    FramePlace p;
    while (rule.next(p)) {
      VXFUZZ_CHECK(p.frame == returned);
      VXFUZZ_CHECK(p.frame < times.size() && p.time == times[p.frame]);
      VXFUZZ_CHECK(p.missing >= 0 && p.missing <= kMaxGapSlots);
      if (p.missing > 0) {
        VXFUZZ_CHECK(p.gap && !p.discontinuity && p.interval > 0);
        VXFUZZ_CHECK(p.time - p.after <= kMaxGapTicks);
        VXFUZZ_CHECK(slot_time(p, 1) > p.after && slot_time(p, p.missing) < p.time);
        gaps.push_back(gap_of(p));
      }
      if (p.discontinuity) {
        VXFUZZ_CHECK(p.missing == 0 && p.time > p.after);
        jumps.push_back(gap_of(p));
      }
      missing += static_cast<uint64_t>(p.missing);
      ++returned;
    }
  };
  while (in.pos + 5 <= in.size) {
    const uint8_t control = vxfuzz::take_byte(in);
    uint32_t stamp = 0;
    for (int i = 0; i < 4; ++i) stamp |= static_cast<uint32_t>(vxfuzz::take_byte(in)) << (8 * i);
    times.push_back(clock(stamp));
    rule.push(times.back());
    if ((control & 1) != 0) rule.decide_now();
    drain();
    // The look-ahead is bounded: never more frames waiting than it may hold.
    VXFUZZ_CHECK(rule.held() <= kGapMaxHeld);
  }
  rule.finish();
  drain();
  VXFUZZ_CHECK(returned == times.size() && rule.held() == 0);
  VXFUZZ_CHECK(missing == rule.filled() && gaps.size() == rule.gaps() && jumps.size() == rule.discontinuities());

  // The same frames all at hand give the same gaps, unless the caller forced an early decision.
  bool forced = false;
  for (size_t i = 0; i + 5 <= size; i += 5) forced = forced || (data[i] & 1) != 0;
  if (!forced) {
    const GapList list = stream_gaps(times);
    VXFUZZ_CHECK(list.gaps.size() == gaps.size() && list.discontinuities.size() == jumps.size());
    VXFUZZ_CHECK(static_cast<uint64_t>(list.missing) == missing);
    for (size_t i = 0; i < gaps.size(); ++i)
      VXFUZZ_CHECK(list.gaps[i].frame == gaps[i].frame && list.gaps[i].missing == gaps[i].missing);
  }
  return 0;
}
