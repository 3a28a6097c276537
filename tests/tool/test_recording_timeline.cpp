// The recording's timeline for serve's page (tools/vxavi/reports/recording_timeline.h): spans,
// outages and key frames where they lie in the window, labels at round local times, and the
// window and plot area the page maps a click with; the outages' reasons read from the index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "input/segment_index.h"
#include "output/segments.h"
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
  EXPECT_NE(svg.find("<title>outage 10:00:20 to 10:00:30: refused</title>"), std::string::npos);
  EXPECT_NE(svg.find("data-reason=\"refused\""), std::string::npos);
  EXPECT_NE(svg.find(">outages: refused</text>"), std::string::npos);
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

// The outages a recorder lists in its index, read back: each between the spans it falls in takes
// its reason, one before the first span is drawn too, one within a span (joined across) is not;
// the SVG names every reason once in its legend and gives each outage's to a page.
TEST(RecordingTimeline, OutagesTakeTheirReasonsFromTheIndex) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t t0 = 1767434400000;  // 2026-01-03T10:00:00Z
  const std::string index =
      "{\"file\": \"a.avi\", \"start\": \"2026-01-03T10:00:10Z\", \"end\": \"2026-01-03T10:00:20Z\", \"frames\": 250, \"bytes\": 1}\n" +
      vxavi::outage_line(t0 + 2000, t0 + 9000, "closed") + "\n" + vxavi::outage_line(t0 + 20500, t0 + 29000, "say \"<&>\"") +
      "\n" + vxavi::outage_line(t0 + 31000, t0 + 31500, "reset") + "\n" +
      "{\"outage\": {\"from\": \"2026-01-03T10:00:50Z\", \"to\": \"2026-01-03T10:00:40Z\", \"reason\": \"backwards\"}}\n"
      "{\"outage\": {\"from\": \"2026-01-03T10:00:50Z\"}}\n"
      "{\"outage\": 7}\n"
      "not json\n";
  const std::vector<vxavi::OutageEntry> listed = vxavi::parse_outages(index);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].from_ms, t0 + 2000);
  EXPECT_EQ(listed[0].to_ms, t0 + 9000);
  EXPECT_EQ(listed[0].reason, "closed");
  EXPECT_EQ(listed[1].reason, "say \"<&>\"");
  // The segment reader still sees its one segment and no foreign line in the outages.
  std::size_t skipped = 0;
  EXPECT_EQ(vxavi::parse_index(index, &skipped).size(), 1u);
  EXPECT_EQ(skipped, 1u);  // "not json": every outage line is one to it, whole or not

  std::vector<vxavi::TimeSpan> spans, recorded = {{t0 + 10000, t0 + 20000, ""}, {t0 + 30000, t0 + 40000, ""}, {t0 + 45000, t0 + 50000, ""}};
  for (const vxavi::OutageEntry &o : listed) spans.push_back({o.from_ms, o.to_ms, o.reason});
  const std::vector<vxavi::TimeSpan> out = vxavi::timeline_outages(recorded, spans, t0, t0 + 60000);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].from_ms, t0 + 2000);  // before the first span
  EXPECT_EQ(out[0].reason, "closed");
  EXPECT_EQ(out[1].from_ms, t0 + 20000);  // the time between the spans, with the listed reason
  EXPECT_EQ(out[1].to_ms, t0 + 30000);
  EXPECT_EQ(out[1].reason, "say \"<&>\"");
  EXPECT_EQ(out[2].from_ms, t0 + 40000);  // between spans, none listed
  EXPECT_EQ(out[2].reason, "");

  RecordingTimeline t;
  t.from_ms = t0;
  t.to_ms = t0 + 60000;
  t.recorded = recorded;
  t.outages = out;
  const std::string svg = recording_timeline_svg(t);
  EXPECT_EQ(count(svg, "class=\"outage\""), 3u);
  EXPECT_NE(svg.find(">outages: closed; say &quot;&lt;&amp;&gt;&quot;</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("data-from-ms=\"" + std::to_string(t0 + 20000) + "\" data-to-ms=\"" + std::to_string(t0 + 30000) +
                     "\" data-reason=\"say &quot;&lt;&amp;&gt;&quot;\""),
            std::string::npos);
  EXPECT_NE(svg.find("<title>outage 10:00:02 to 10:00:09: closed</title>"), std::string::npos);
}
