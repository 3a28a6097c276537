// Where the frames of an index's segments fall on one clock, for a clip across them: a live
// recorder's cuts may overlap, touch or leave a gap on the wall clock.
#include <gtest/gtest.h>

#include <cmath>

#include "input/segment_index.h"

namespace {

// A segment of frames 40 ms apart from start_ms, timed by its stamps.
vxavi::SegmentEntry segment(int64_t start_ms, uint64_t frames) {
  vxavi::SegmentEntry e;
  e.start_ms = start_ms;
  e.end_ms = start_ms + static_cast<int64_t>(frames - 1) * 40;
  e.frames = frames;
  e.first_stamp = 0;
  e.last_stamp = static_cast<uint32_t>((frames - 1) * 3600);
  return e;
}

// Each frame's time, in the order the segments hold them.
std::vector<int64_t> frame_times(const vxavi::SegmentSpan &span) {
  std::vector<int64_t> t;
  for (std::size_t i = 0; i < span.segments.size(); ++i)
    for (uint64_t n = 0; n < span.segments[i].frames; ++n)
      t.push_back(span.first_ticks[i] + std::llround(static_cast<double>(n) * span.frame_ticks[i]));
  return t;
}

}  // namespace

TEST(SegmentSpan, FramesAcrossCutsRiseAndKeepEachSegmentsEnd) {
  struct Case {
    const char *name;
    int64_t second_start_ms;     // the first segment's 25 frames end at 960 ms
    uint64_t second_frames;
    int64_t second_first_ticks;  // where the second segment's first frame goes
  };
  for (const Case &c : {Case{"40 ms after: as recorded", 1000, 25, 90000}, Case{"a gap: as recorded", 1500, 25, 135000},
                        Case{"20 ms after: one frame after", 980, 25, 90000},
                        Case{"touching: one frame after", 960, 25, 90000},
                        Case{"20 ms before: one frame after", 940, 25, 90000},
                        Case{"two frames, too short to take it up: moved whole", 940, 2, 90000}}) {
    SCOPED_TRACE(c.name);
    vxavi::SegmentSpan span;
    span.segments = {segment(0, 25), segment(c.second_start_ms, c.second_frames), segment(c.second_start_ms + 2000, 25)};
    span.base_ms = 0;
    vxavi::place_segment_frames(span);
    ASSERT_EQ(span.first_ticks.size(), 3u);
    EXPECT_EQ(span.first_ticks[0], 0);
    EXPECT_DOUBLE_EQ(span.frame_ticks[0], 3600.0);
    EXPECT_EQ(span.first_ticks[1], c.second_first_ticks);
    const std::vector<int64_t> t = frame_times(span);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 1800) << "frame " << i;
    const int64_t second_end = (c.second_start_ms + static_cast<int64_t>(c.second_frames - 1) * 40) * 90;
    if (c.second_frames > 2) {
      // Its last frame stays where the wall clock has it, so that no shift adds up.
      EXPECT_EQ(t[25 + c.second_frames - 1], second_end);
    }
    // The third, well after, is where its time says.
    EXPECT_EQ(span.first_ticks[2], (c.second_start_ms + 2000) * 90);
  }
}
