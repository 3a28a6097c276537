// The recording's timeline for serve's page (tools/vxavi/reports/recording_timeline.h): spans,
// outages and key frames where they lie in the window, labels at round local times, and the
// window and plot area the page maps a click with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "reports/recording_timeline.h"

using vxavi::RecordingTimeline;

namespace {

std::size_t count(const std::string &s, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The x attribute of the n-th element with the given class.
double x_of(const std::string &svg, const std::string &cls, std::size_t n = 0) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= n; ++i) at = svg.find("class=\"" + cls + "\"", at + 1);
  const std::size_t x = svg.find(" x", at);
  return std::atof(svg.c_str() + svg.find('"', x) + 1);
}

}  // namespace

TEST(RecordingTimeline, SpansOutagesKeyFramesAndAxis) {
  setenv("TZ", "UTC", 1);
  tzset();
  RecordingTimeline t;
  t.from_ms = 1767434400000;  // 2026-01-03T10:00:00Z
  t.to_ms = t.from_ms + 60000;
  t.recorded = {{t.from_ms - 5000, t.from_ms + 20000, ""}, {t.from_ms + 30000, t.from_ms + 70000, ""}};
  t.outages = {{t.from_ms + 20000, t.from_ms + 30000, "refused"}};
  for (int k = 0; k < 60; k += 10) t.key_frames.push_back(t.from_ms + 1000 * k);
  const std::string svg = recording_timeline_svg(t);
  EXPECT_NE(svg.find("data-from-ms=\"1767434400000\""), std::string::npos);
  EXPECT_NE(svg.find("data-to-ms=\"1767434460000\""), std::string::npos);
  EXPECT_NE(svg.find("data-plot-x0=\"10.00\""), std::string::npos);
  EXPECT_NE(svg.find("data-plot-x1=\"990.00\""), std::string::npos);
  EXPECT_EQ(count(svg, "class=\"recorded\""), 2u);
  EXPECT_EQ(count(svg, "class=\"outage\""), 1u);
  EXPECT_NE(svg.find("<title>outage: refused</title>"), std::string::npos);
  // The first span is cut at the window's start; the outage at 20 s of 60.
  EXPECT_DOUBLE_EQ(x_of(svg, "recorded"), 10.0);
  EXPECT_NEAR(x_of(svg, "outage"), 10 + 980.0 / 3, 0.01);
  EXPECT_EQ(count(svg, "class=\"key\""), 6u);
  // Labels every 10 s (90 units of 980 is 5.5 s of 60), the first at 10:00:00.
  EXPECT_EQ(count(svg, "class=\"label\""), 7u);
  EXPECT_NE(svg.find(">10:00:00</text>"), std::string::npos);
  EXPECT_NE(svg.find(">10:01:00</text>"), std::string::npos);
  EXPECT_NE(svg.find(">recorded</text>"), std::string::npos);

  // A day: key frames every second would run together; labels every 3 hours from midnight.
  t.to_ms = t.from_ms + 86400000;
  t.key_frames.clear();
  for (int k = 0; k < 3600; ++k) t.key_frames.push_back(t.from_ms + 1000 * k);
  const std::string day = recording_timeline_svg(t);
  EXPECT_EQ(count(day, "class=\"key\""), 0u);
  EXPECT_NE(day.find("too dense to show"), std::string::npos);
  EXPECT_NE(day.find(">12:00</text>"), std::string::npos);
  EXPECT_EQ(day.find(">11:00</text>"), std::string::npos);
  EXPECT_EQ(vxavi::axis_step_ms(86400000, 90.0 / 980), 3 * 3600000);
}
