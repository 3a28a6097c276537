// export's frame and audio times (tools/vxavi/timing/export_timing.h) on their own: B-frame
// patterns with stamps in decoding and in presentation order, stamps that repeat, and audio
// whose stamps say nothing, jump, or leave gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "timing/display_times.h"
#include "timing/export_timing.h"
#include "timing/gap_fill.h"
#include "timing/timeline.h"

using vxavi::AudioPlacer;
using vxavi::FrameTimer;

namespace {

struct Coded {
  int64_t display;  // the picture's display rank (its order count)
  bool idr;
};

// A GOP structure in decoding order: an IDR picture, then per group a P picture and the B
// pictures before it (with a pyramid, the middle B first), repeated.
std::vector<Coded> pattern(int frames, int bframes, bool pyramid, int idr_every) {
  std::vector<Coded> out;
  int64_t shown = 0;
  while (static_cast<int>(out.size()) < frames) {
    const bool idr = idr_every > 0 && shown % idr_every == 0;
    if (idr || out.empty()) {
      out.push_back({shown++, true});
      continue;
    }
    const int n = std::min<int>(bframes, frames - static_cast<int>(out.size()) - 1);
    out.push_back({shown + n, false});  // the P picture shown after its B pictures
    if (pyramid && n >= 3) {
      out.push_back({shown + n / 2, false});
      for (int b = 0; b < n; ++b)
        if (b != n / 2) out.push_back({shown + b, false});
    } else {
      for (int b = 0; b < n; ++b) out.push_back({shown + b, false});
    }
    shown += n + 1;
  }
  out.resize(static_cast<std::size_t>(frames));
  return out;
}

// Each picture stamped with its own display slot's time on the camera's clock (one time per slot).
std::vector<int64_t> presentation_stamps(const std::vector<Coded> &coded, const std::vector<int64_t> &clock) {
  std::vector<int64_t> stamps;
  int64_t base = 0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i].idr) base = static_cast<int64_t>(i);
    stamps.push_back(clock[static_cast<std::size_t>(base + coded[i].display - coded[base].display)]);
  }
  return stamps;
}

struct Timed {
  std::vector<FrameTimer::Frame> frames;  // decoding order
};

// How a codec's display keys reach the timer: H.264's order counts begin again at each IDR
// picture (the key restarts); H.265's keys rise across the whole stream and never restart.
enum class Keys { Restart, Rising };

Timed run(FrameTimer &timer, const std::vector<Coded> &coded, const std::vector<int64_t> &stamps,
          Keys keys = Keys::Restart) {
  Timed t;
  int64_t period = 0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (keys == Keys::Rising && coded[i].idr && i > 0) period += 1000000;
    if (keys == Keys::Rising) timer.add(stamps[i], period + coded[i].display, false);
    else timer.add(stamps[i], coded[i].display, coded[i].idr);
    for (FrameTimer::Frame f{}; timer.next(f);) t.frames.push_back(f);
  }
  timer.finish();
  for (FrameTimer::Frame f{}; timer.next(f);) t.frames.push_back(f);
  return t;
}

// Decoding times rise strictly and never pass the frame's presentation time; presentation times
// rise strictly in display order.
void expect_muxable(const Timed &t, const std::vector<Coded> &coded) {
  ASSERT_EQ(t.frames.size(), coded.size());
  for (std::size_t i = 0; i < t.frames.size(); ++i) {
    EXPECT_EQ(t.frames[i].index, i);
    EXPECT_LE(t.frames[i].dts, t.frames[i].pts) << i;
    if (i > 0) {
      EXPECT_LT(t.frames[i - 1].dts, t.frames[i].dts) << i;
    }
  }
  std::vector<std::pair<int64_t, int64_t>> by_display;  // (display rank, pts)
  int period = 0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i].idr && i > 0) period += 1000000;
    by_display.emplace_back(period + coded[i].display, t.frames[i].pts);
  }
  std::sort(by_display.begin(), by_display.end());
  for (std::size_t k = 1; k < by_display.size(); ++k) EXPECT_LT(by_display[k - 1].second, by_display[k].second) << k;
}

TEST(ExportTiming, BFramePatternsGetDisplayTimesFromEitherKindOfStamp) {
  struct Case {
    const char *what;
    int bframes;
    bool pyramid;
    int depth;
    int idr_every;
    Keys keys;
  };
  const Case cases[] = {
      {"H.264 no B-frames", 0, false, 0, 25, Keys::Restart},
      {"H.264 -bf 2", 2, false, 1, 50, Keys::Restart},
      {"H.264 -bf 2 deeper than needed", 2, false, 4, 50, Keys::Restart},
      {"H.264 -bf 3 pyramid", 3, true, 2, 48, Keys::Restart},
      {"H.264 one IDR only (open GOP)", 3, true, 2, 0, Keys::Restart},
      {"H.265 no B-frames", 0, false, 0, 25, Keys::Rising},
      {"H.265 bframes=3 b-pyramid", 3, true, 2, 48, Keys::Rising},
      {"H.265 bframes=2 deeper than needed", 2, false, 4, 50, Keys::Rising},
      {"H.265 one IRAP only", 3, true, 2, 0, Keys::Rising},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Coded> coded = pattern(200, c.bframes, c.pyramid, c.idr_every);
    // The camera's clock: 25 fps with jitter, one frame's time per display slot.
    std::vector<int64_t> clock;
    for (int64_t k = 0; k < 200; ++k) clock.push_back(k * 3600 + (k % 7 == 3 ? 400 : 0));
    // Stamps in decoding order: the i-th frame to arrive at the i-th tick.
    {
      FrameTimer timer(c.depth);
      const Timed t = run(timer, coded, clock, c.keys);
      expect_muxable(t, coded);
      // Each picture shows at the stamp of its display slot.
      int64_t base = 0;
      for (std::size_t i = 0; i < coded.size(); ++i) {
        if (coded[i].idr) base = static_cast<int64_t>(i);
        EXPECT_EQ(t.frames[i].pts, clock[static_cast<std::size_t>(base + coded[i].display - coded[base].display)]) << i;
      }
      EXPECT_EQ(timer.moved(), 0u);
    }
    // Stamps in presentation order: each picture's own display slot's time; they come back.
    {
      const std::vector<int64_t> stamps = presentation_stamps(coded, clock);
      FrameTimer timer(c.depth);
      const Timed t = run(timer, coded, stamps, c.keys);
      expect_muxable(t, coded);
      for (std::size_t i = 0; i < coded.size(); ++i) EXPECT_EQ(t.frames[i].pts, stamps[i]) << i;
      EXPECT_EQ(timer.own_stamp(), coded.size());
      if (c.bframes > 0) {
        EXPECT_GT(timer.stamps_back(), 0u);
      }
    }
  }
}

TEST(ExportTiming, StampsThatSayNothingStillGiveRisingTimes) {
  const std::vector<Coded> coded = pattern(60, 3, true, 30);
  struct Case {
    const char *what;
    std::vector<int64_t> stamps;
    bool fixed_rate;
  };
  std::vector<int64_t> zeros(60, 0), burst, back;
  for (int64_t i = 0; i < 60; ++i) {
    burst.push_back(i < 10 ? 3600 * i : 36000);  // a burst after 10 frames
    back.push_back(i == 20 ? 0 : 3600 * i);       // one stamp far back
  }
  const Case cases[] = {{"all zero", zeros, true}, {"burst", burst, false}, {"one back", back, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FrameTimer timer(2);
    const Timed t = run(timer, coded, c.stamps);
    expect_muxable(t, coded);
    EXPECT_EQ(timer.fixed_rate(), c.fixed_rate);
    if (c.fixed_rate) {
      // 25 fps from the first stamp.
      std::vector<int64_t> pts;
      for (const FrameTimer::Frame &f : t.frames) pts.push_back(f.pts);
      std::sort(pts.begin(), pts.end());
      for (std::size_t k = 0; k < pts.size(); ++k) EXPECT_EQ(pts[k], static_cast<int64_t>(k) * 3600);
    }
  }
}

TEST(ExportTiming, AudioPlacement) {
  struct Packet {
    int64_t stamp, arrival, n;
  };
  struct Want {
    int64_t at, silence, cut;
  };
  struct Case {
    const char *what;
    AudioPlacer::Mode mode;
    std::vector<Packet> packets;
    std::vector<Want> want;
    bool by_arrival;
    uint64_t discontinuities;
  };
  const int64_t second = 90000;
  const Case cases[] = {
      {"stamps on time", AudioPlacer::Mode::Auto,
       {{0, 0, 320}, {3600, 3600, 320}, {7200, 3600, 320}}, {{0, 0, 0}, {320, 0, 0}, {640, 0, 0}}, false, 0},
      {"a gap is silence, an overlap is cut", AudioPlacer::Mode::Auto,
       {{0, 0, 320}, {9000, 7200, 320}, {9900, 10800, 320}},
       {{0, 0, 0}, {800, 480, 0}, {1120, 0, 240}}, false, 0},
      {"all stamps 0", AudioPlacer::Mode::Auto,
       {{0, 3600, 320}, {0, 7200, 320}, {0, 7200, 320}}, {{0, 0, 0}, {320, 0, 0}, {640, 0, 0}}, true, 0},
      {"stamps far from the video's", AudioPlacer::Mode::Auto,
       {{40 * second, 7200, 320}, {40 * second + 3600, 10800, 320}}, {{640, 0, 0}, {960, 0, 0}}, true, 0},
      {"the audio pauses 5 s, the video runs on", AudioPlacer::Mode::Auto,
       {{0, 0, 320}, {3600, 3600, 320}, {5 * second, 5 * second, 320}, {5 * second + 3600, 5 * second, 320}},
       {{0, 0, 0}, {320, 0, 0}, {40000, 39360, 0}, {40320, 0, 0}}, false, 0},
      {"a clock that jumps, the video steady", AudioPlacer::Mode::Auto,
       {{0, 0, 320}, {3600, 3600, 320}, {3 * second + 7200, 7200, 320}, {3 * second + 10800, 10800, 320}},
       {{0, 0, 0}, {320, 0, 0}, {640, 0, 0}, {960, 0, 0}}, true, 0},
      {"a clock jump far beyond 10 minutes, with the video", AudioPlacer::Mode::Stamps,
       {{0, 0, 320}, {3600, 3600, 320}, {int64_t{1} << 31, int64_t{1} << 31, 320},
        {(int64_t{1} << 31) + 3600, (int64_t{1} << 31) + 3600, 320}},
       {{0, 0, 0}, {320, 0, 0}, {640, 0, 0}, {960, 0, 0}}, false, 1},
      {"arrival chosen", AudioPlacer::Mode::Arrival,
       {{5000, 3600, 100}, {5000, 3600, 100}}, {{320, 0, 0}, {420, 0, 0}}, true, 0},
      {"before the first frame", AudioPlacer::Mode::Stamps,
       {{-7200, 0, 320}, {-1800, 0, 320}, {1800, 0, 320}}, {{0, 0, 320}, {0, 0, 160}, {160, 0, 0}}, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AudioPlacer placer(c.mode);
    ASSERT_EQ(c.packets.size(), c.want.size());
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const AudioPlacer::Placement p = placer.place(c.packets[i].stamp, c.packets[i].arrival, c.packets[i].n);
      EXPECT_EQ(p.at, c.want[i].at) << i;
      EXPECT_EQ(p.silence, c.want[i].silence) << i;
      EXPECT_EQ(p.cut, c.want[i].cut) << i;
    }
    EXPECT_EQ(placer.by_arrival(), c.by_arrival);
    EXPECT_EQ(placer.discontinuities(), c.discontinuities);
  }
}

// The video stalls for 10 s while the audio runs on at its stamps: they stay its places.
TEST(ExportTiming, AudioRunsOnThroughAVideoStall) {
  AudioPlacer placer(AudioPlacer::Mode::Auto);
  for (int64_t k = 0; k < 250; ++k) {
    const AudioPlacer::Placement p = placer.place(3600 * k, 0, 320);
    EXPECT_EQ(p.at, 320 * k);
    EXPECT_EQ(p.silence, 0);
  }
  EXPECT_FALSE(placer.by_arrival());
}

TEST(ExportTiming, TicksToSamplesRoundsAndNeverOverflows) {
  EXPECT_EQ(vxavi::ticks_to_samples(90000), 8000);
  EXPECT_EQ(vxavi::ticks_to_samples(-90000), -8000);
  EXPECT_EQ(vxavi::ticks_to_samples(5), 0);
  EXPECT_EQ(vxavi::ticks_to_samples(6), 1);  // 0.53 samples
  EXPECT_EQ(vxavi::ticks_to_samples(-6), -1);
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(vxavi::ticks_to_samples(max), max / 90000 * 8000 + ((max % 90000) * 8000 + 45000) / 90000);
  EXPECT_EQ(vxavi::ticks_to_samples(std::numeric_limits<int64_t>::min()), -vxavi::ticks_to_samples(max));
}

}  // namespace

namespace {

// Order counts that only go down (a hostile stream's) hold no frame for good: each comes out
// within twice the depth and two, with the times still muxable.
TEST(ExportTiming, CountsThatOnlyGoDownHoldNothingForGood) {
  FrameTimer timer(4);
  std::vector<Coded> coded;
  std::vector<int64_t> stamps;
  uint64_t out = 0, added = 0;
  Timed t;
  for (int i = 0; i < 500; ++i) {
    coded.push_back({-static_cast<int64_t>(i), i == 0});
    stamps.push_back(3600 * static_cast<int64_t>(i));
    timer.add(stamps.back(), coded.back().display, coded.back().idr);
    ++added;
    for (FrameTimer::Frame f{}; timer.next(f); ++out) t.frames.push_back(f);
    EXPECT_LE(added - out, 10u) << i;
  }
  timer.finish();
  for (FrameTimer::Frame f{}; timer.next(f);) t.frames.push_back(f);
  ASSERT_EQ(t.frames.size(), coded.size());
  for (std::size_t i = 1; i < t.frames.size(); ++i) {
    EXPECT_LT(t.frames[i - 1].dts, t.frames[i].dts);
    EXPECT_LE(t.frames[i].dts, t.frames[i].pts);
  }
}

// The summary's times kept as counts give what the whole list of times, sorted, gives: the
// rates and the gaps by the one rule, in display order, whatever the reordering; past the cap
// only the counts go on.
TEST(ExportTiming, DisplayTimesSummariseAsTheSortedListDoes) {
  struct Case {
    const char *what;
    int bframes;
    bool pyramid;
    int depth;
    std::vector<int> dropped;  // display slots the camera skipped
    int64_t jump_at;           // a 20-minute jump before this slot (0: none)
  };
  const Case cases[] = {
      {"no B-frames, no gaps", 0, false, 0, {}, 0},
      {"-bf 2 with gaps", 2, false, 1, {30, 31, 32, 90}, 0},
      {"-bf 3 pyramid, a gap and a discontinuity", 3, true, 2, {57, 58}, 150},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Coded> coded = pattern(200, c.bframes, c.pyramid, 48);
    std::vector<int64_t> clock;  // per display slot
    int64_t at = 0;
    for (int64_t k = 0; k < 200; ++k) {
      at += 3600 + (k % 5 == 2 ? 300 : 0);
      if (std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end()) at += 3600;
      if (k == c.jump_at && k > 0) at += 1200 * vxavi::kTicksPerSecond;
      clock.push_back(at);
    }
    const std::vector<int64_t> stamps = presentation_stamps(coded, clock);
    FrameTimer timer(c.depth);
    const Timed t = run(timer, coded, stamps);
    vxavi::DisplayTimes shown;
    std::vector<int64_t> pts;
    for (const FrameTimer::Frame &f : t.frames) {
      shown.add(f.pts, f.dts);
      pts.push_back(f.pts);
    }
    shown.finish();
    std::sort(pts.begin(), pts.end());
    EXPECT_EQ(shown.frames(), pts.size());
    EXPECT_EQ(shown.first(), pts.front());
    EXPECT_EQ(shown.last(), pts.back());
    const vxavi::RateRange want = vxavi::frame_rates(pts), got = shown.rates();
    EXPECT_DOUBLE_EQ(got.min, want.min);
    EXPECT_DOUBLE_EQ(got.avg, want.avg);
    EXPECT_DOUBLE_EQ(got.max, want.max);
    const vxavi::GapList gaps = vxavi::stream_gaps(pts);
    ASSERT_EQ(shown.gaps().gaps.size(), gaps.gaps.size());
    for (std::size_t i = 0; i < gaps.gaps.size(); ++i) {
      EXPECT_EQ(shown.gaps().gaps[i].at, gaps.gaps[i].at);
      EXPECT_EQ(shown.gaps().gaps[i].length, gaps.gaps[i].length);
    }
    EXPECT_EQ(shown.gap_count(), gaps.gaps.size());
    EXPECT_EQ(shown.gaps().missing, gaps.missing);
    EXPECT_EQ(shown.discontinuity_count(), gaps.discontinuities.size());
    EXPECT_EQ(shown.discontinuity_count(), c.jump_at > 0 ? 1u : 0u);
    EXPECT_EQ(shown.gap_count() > 0, !c.dropped.empty());
    EXPECT_FALSE(shown.gaps_capped());
  }
  // A missed frame in every ten for 20000 frames: the list stops at the cap, the counts go on.
  vxavi::DisplayTimes many;
  int64_t at = 0;
  for (int i = 0; i < 20000; ++i) {
    at += i % 10 == 0 && i > 20 ? 7200 : 3600;
    many.add(at, at);
  }
  many.finish();
  EXPECT_EQ(many.gaps().gaps.size(), vxavi::DisplayTimes::kListedGaps);
  EXPECT_EQ(many.gap_count(), 1997u);  // frames 30, 40, ... 19990
  EXPECT_TRUE(many.gaps_capped());
}

}  // namespace
