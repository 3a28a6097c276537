// export's times (tools/vxavi/timing/export_timing.h) for any run of frames and audio packets:
// the frames' decoding times rise strictly and never pass their presentation times, every frame
// comes out once, in decoding order, with presentation times all different, none held behind
// more than twice the reordering depth and two; the audio never goes
// back on its sample clock, and no packet brings more than the stated limit of silence. The
// summary's times, kept as counts, say what the whole sorted list of times says.
//
// Input: a byte for the reordering depth, a byte for the audio placement, then items of 7 bytes:
// a kind byte (bit 0: audio; bit 1: the stamp is absolute, else a step from the one before;
// bit 2: the picture restarts the order), a 32-bit stamp or step, a display key byte and a byte
// for the packet's samples.
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "timing/display_times.h"
#include "timing/export_timing.h"
#include "timing/gap_fill.h"

namespace {

struct Check {
  std::vector<vxavi::FrameTimer::Frame> frames;
  void take(vxavi::FrameTimer &timer) {
    for (vxavi::FrameTimer::Frame f{}; timer.next(f);) {
      VXFUZZ_CHECK(f.index == frames.size());
      VXFUZZ_CHECK(f.dts <= f.pts);
      if (!frames.empty()) VXFUZZ_CHECK(frames.back().dts < f.dts);
      frames.push_back(f);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxfuzz::Input in = vxfuzz::make_input(data, size);
  const int depth = vxfuzz::take_byte(in) % 18;  // 16 is the most; more is clamped
  const uint8_t mode_byte = vxfuzz::take_byte(in) % 3;
  const auto mode = mode_byte == 0 ? vxavi::AudioPlacer::Mode::Auto
                    : mode_byte == 1 ? vxavi::AudioPlacer::Mode::Stamps
                                     : vxavi::AudioPlacer::Mode::Arrival;
  vxavi::FrameTimer timer(depth);
  vxavi::AudioPlacer placer(mode);
  Check check;
  uint64_t added = 0;
  int64_t video_stamp = 0, audio_stamp = 0, key = 0;
  int64_t end = -1;
  while (!vxfuzz::exhausted(in)) {
    const uint8_t kind = vxfuzz::take_byte(in);
    const uint16_t lo = vxfuzz::take_le16(in);
    const uint16_t hi = vxfuzz::take_le16(in);
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16);
    const auto key_step = static_cast<int8_t>(vxfuzz::take_byte(in));
    const int64_t n = vxfuzz::take_byte(in) * 2;  // 0 to 510 samples
    if ((kind & 1) == 0) {
      video_stamp = (kind & 2) != 0 ? value : video_stamp + value;
      key += key_step;
      timer.add(video_stamp, key, (kind & 4) != 0);
      ++added;
      check.take(timer);
      // Bounded holding: no frame waits behind more than twice the depth and a few.
      VXFUZZ_CHECK(added - check.frames.size() <= 2 * static_cast<uint64_t>(timer.depth()) + 2);
      continue;
    }
    audio_stamp = (kind & 2) != 0 ? value : audio_stamp + value;
    const vxavi::AudioPlacer::Placement p = placer.place(audio_stamp, video_stamp, n);
    VXFUZZ_CHECK(p.silence >= 0 && p.silence <= vxavi::AudioPlacer::kMaxSilence);
    VXFUZZ_CHECK(p.cut >= 0 && p.cut <= (n > 0 ? n : 0));
    if (placer.started()) {
      if (end >= 0 && n > 0) VXFUZZ_CHECK(p.at == end + p.silence);
      if (n > 0 && p.cut < n) VXFUZZ_CHECK(placer.end() == p.at + n - p.cut);
      VXFUZZ_CHECK(end < 0 || placer.end() >= end);
      end = placer.end();
    }
  }
  timer.finish();
  check.take(timer);
  VXFUZZ_CHECK(check.frames.size() == added);
  std::set<int64_t> pts;
  for (const vxavi::FrameTimer::Frame &f : check.frames) VXFUZZ_CHECK(pts.insert(f.pts).second);
  // The summary's times kept as counts say what the sorted list says.
  vxavi::DisplayTimes shown;
  for (const vxavi::FrameTimer::Frame &f : check.frames) shown.add(f.pts, f.dts);
  shown.finish();
  const std::vector<int64_t> sorted(pts.begin(), pts.end());
  VXFUZZ_CHECK(shown.frames() == sorted.size());
  if (!sorted.empty()) VXFUZZ_CHECK(shown.first() == sorted.front() && shown.last() == sorted.back());
  const vxavi::RateRange want = vxavi::frame_rates(sorted), got = shown.rates();
  VXFUZZ_CHECK(want.min == got.min && want.max == got.max && want.avg == got.avg);
  const vxavi::GapList gaps = vxavi::stream_gaps(sorted);
  VXFUZZ_CHECK(shown.gap_count() == gaps.gaps.size() && shown.gaps().missing == gaps.missing);
  VXFUZZ_CHECK(shown.discontinuity_count() == gaps.discontinuities.size());
  return 0;
}
