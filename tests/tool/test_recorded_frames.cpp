// A recording read back from a time on (tools/vxavi/input/recorded_frames.h): from the key frame
// at or before that time, across segments at their wall-clock times, an outage a break in time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "input/recorded_frames.h"
#include "support/test_files.h"

#if defined(VXAVI_PATH)

namespace {

struct Got {
  std::vector<int64_t> ms;
  std::vector<bool> key, follows;
};

Got read_all(const std::string &index, int64_t from_ms) {
  Got g;
  vxavi::RecordedFrames frames(index, from_ms);
  for (vxavi::RecordedFrame f; frames.next(f);) {
    g.ms.push_back(f.ticks / 90);
    g.key.push_back(f.key);
    g.follows.push_back(f.follows);
  }
  return g;
}

}  // namespace

// The camera sample (4 s, 25 fps, a key frame every second) recorded in 1 s segments from
// 10:00:00, then again from 10:00:10 into the same index: 10:00:04 to :10 is an outage.
TEST(RecordedFrames, FromAKeyFrameAcrossSegmentsAndAnOutage) {
  const std::string dir = vxtest::temp_path("recorded");
  const std::string index = dir + "/index.jsonl";
  const std::string sample = std::string(VX_SAMPLES_DIR) + "/camera-sample.stream";
  for (const char *start : {"2026-12-26T10:00:00Z", "2026-12-26T10:00:10Z"})
    ASSERT_EQ(vxtest::run_command("mkdir -p '" + dir + "' && '" VXAVI_PATH "' record -q --segment-time 1 --start-time " + start +
                                  " --index '" + index + "' '" + sample + "' '" + dir + "/%H%M%S.avi'"),
              0);
  const int64_t t0 = *vxavi::parse_iso8601_ms("2026-12-26T10:00:00Z");
  const Got all = read_all(index, t0);
  ASSERT_EQ(all.ms.size(), 200u);
  EXPECT_EQ(all.ms[0], t0);
  EXPECT_TRUE(all.key[0]);
  EXPECT_FALSE(all.follows[0]);
  EXPECT_EQ(all.ms[99], t0 + 99 * 40);
  EXPECT_EQ(all.ms[100], t0 + 10000);
  EXPECT_FALSE(all.follows[100]);  // the outage
  for (std::size_t i = 1; i < all.ms.size(); ++i) {
    EXPECT_EQ(all.follows[i], i != 100) << i;
    EXPECT_EQ(all.key[i], i % 25 == 0) << i;
  }
  // From 10:00:01.5: the key frame at 10:00:01 begins it.
  const Got mid = read_all(index, t0 + 1500);
  ASSERT_EQ(mid.ms.size(), 175u);
  EXPECT_EQ(mid.ms[0], t0 + 1000);
  // In the outage: the recording after it.
  const Got later = read_all(index, t0 + 6000);
  ASSERT_EQ(later.ms.size(), 100u);
  EXPECT_EQ(later.ms[0], t0 + 10000);
  // After the end: nothing to play.
  EXPECT_THROW(vxavi::RecordedFrames(index, t0 + 60000), vxavi::Failure);
}

#endif
