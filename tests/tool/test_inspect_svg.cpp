// inspect's SVG timeline (tools/vxavi/reports/inspect_svg.h) read back by Python's XML parser: it
// is well-formed whatever bytes the title (the input's name) holds, draws one tick per key frame
// and one shade per gap of the facts it is given, stays small for stamps that claim days, and
// replaces no file unasked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/byte_source.h"
#include "reports/inspect_svg.h"
#include "reports/stream_facts.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "stage_test.h"
#include "support/test_files.h"

namespace {

using vxstage::hex;

using Bytes = std::vector<uint8_t>;

// What Python's XML parser reads from the drawing: the title's text (its UTF-8 bytes in hex), and
// the count of elements of each class. Empty when it is no XML.
std::map<std::string, std::string> parsed(const std::string &path) {
  std::string out, err;
  const int status = vxtest::run_command(
      "python3 -c 'import sys, collections, xml.etree.ElementTree as E\n"
      "root = E.parse(sys.argv[1]).getroot()\n"
      "ns = \"{http://www.w3.org/2000/svg}\"\n"
      "print(\"title=\" + root.find(ns + \"title\").text.encode(\"utf-8\").hex())\n"
      "c = collections.Counter(e.get(\"class\") for e in root.iter() if e.get(\"class\"))\n"
      "for k, v in sorted(c.items()): print(k + \"=\" + str(v))' '" +
          path + "'",
      &out, &err);
  std::map<std::string, std::string> fields;
  EXPECT_EQ(status, 0) << err;
  if (status != 0) return fields;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return fields;
}

vxavi::StreamFacts facts_of(const Bytes &stream) {
  const std::string path = vxtest::temp_path("svg.stream");
  vxtest::write_file(path, stream);
  vxavi::ByteSource in(path);
  return vxavi::read_stream_facts(in);
}

// 100 pictures with a key frame every 25, at the ticks given.
Bytes stream_at(const std::vector<int64_t> &ticks) {
  static std::vector<Bytes> units;
  if (units.empty()) {
    const std::string es = vxtest::temp_path("svg.h264");
    EXPECT_TRUE(vxtest::make_h264_stream(es, 25, 64, 64));
    units = vxtest::split_access_units(vxtest::read_file(es));
  }
  Bytes s = vxtest::marker_record(false);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const Bytes &au = units[i % units.size()];
    if (vxtest::is_idr_access_unit(au)) vxtest::append(s, vxtest::marker_record(true));
    vxtest::append(s, vxtest::video_packet(static_cast<uint32_t>(5000 + ticks[i]), au));
  }
  return s;
}

TEST(InspectSvg, WellFormedWhateverTheTitleHolds) {
  std::vector<int64_t> ticks;
  for (int64_t i = 0; i < 100; ++i) ticks.push_back(3600 * i);
  const vxavi::StreamFacts facts = facts_of(stream_at(ticks));
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    std::string title, shown;
  };
  const Case cases[] = {
      {"camera.stream", "camera.stream"},
      {"<a & \"b\"> 'c'", "<a & \"b\"> 'c'"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xa5", "caf\xc3\xa9 \xf0\x9f\x8e\xa5"},
      {"cam\xe9ra.stream", "cam" + replacement + "ra.stream"},
      {"bell\x07 and\x01", "bell" + replacement + " and" + replacement},
      {"cut\xe2\x82", "cut" + replacement + replacement},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.title));
    const std::string svg = vxtest::temp_path("title.svg");
    vxavi::write_svg(svg, c.title, facts, false);
    const auto got = parsed(svg);
    EXPECT_EQ(got.count("title") ? got.at("title") : "", hex(c.shown));
  }
}

// One tick per key frame and one shade per gap, as the facts list them; stamps that claim days
// make no larger a drawing.
TEST(InspectSvg, DrawsTheFactsItIsGivenAndStaysSmall) {
  struct Case {
    const char *what;
    std::vector<int64_t> ticks;
    uint64_t gaps;
  };
  std::vector<int64_t> steady, holes, days;
  for (int64_t i = 0; i < 100; ++i) {
    steady.push_back(3600 * i);
    holes.push_back(3600 * i + (i >= 30 ? 3 * 3600 : 0) + (i >= 60 ? 90000 : 0));
    days.push_back(3600 * i + (i % 2 == 1 ? int64_t{1} << 31 : 0));
  }
  const Case cases[] = {
      {"steady", steady, 0},
      {"two gaps", holes, 2},
      {"stamps that jump by a day and back", days, 0},
      {"no frames", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const vxavi::StreamFacts facts = facts_of(stream_at(c.ticks));
    EXPECT_EQ(facts.gap_count, c.gaps);
    const std::string svg = vxtest::temp_path("facts.svg");
    vxavi::write_svg(svg, c.what, facts, false);
    const auto got = parsed(svg);
    const auto count = [&](const char *k) { return got.count(k) ? std::stoull(got.at(k)) : 0; };
    EXPECT_EQ(count("key"), facts.key_frames.size());
    EXPECT_EQ(count("key"), c.ticks.empty() ? 0u : 4u);
    EXPECT_EQ(count("gap"), c.gaps);
    EXPECT_LE(count("tick-label"), 12u);
    EXPECT_GE(count("tick-label"), 2u);
    EXPECT_LT(vxtest::read_file(svg).size(), 64u * 1024);
  }
}

TEST(InspectSvg, ReplacesAFileOnlyWhenAsked) {
  const vxavi::StreamFacts facts = facts_of(stream_at({0, 3600}));
  const std::string svg = vxtest::temp_path("exists.svg");
  vxtest::write_file(svg, {'m', 'i', 'n', 'e'});
  try {
    vxavi::write_svg(svg, "t", facts, false);
    ADD_FAILURE() << "replaced";
  } catch (const vxavi::Failure &e) {
    EXPECT_EQ(std::string(e.what()), "'" + svg + "' exists (use -y to replace it)");
  }
  EXPECT_EQ(vxtest::read_file(svg), (Bytes{'m', 'i', 'n', 'e'}));
  vxavi::write_svg(svg, "t", facts, true);
  EXPECT_FALSE(parsed(svg).empty());
}

}  // namespace
