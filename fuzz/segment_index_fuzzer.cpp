// Arbitrary text as a segment index and as the times and names in it. Nothing may crash; every
// segment and outage read back is written again as a line that reads back the same, and a time that parses
// formats to one that parses to the same instant.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/wall_time.h"
#include "fuzz_support.h"
#include "output/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (const vxavi::SegmentEntry &e : vxavi::parse_index(text)) {
    if (e.removed) continue;
    const std::vector<vxavi::SegmentEntry> again = vxavi::parse_index(vxavi::index_line(e));
    VXFUZZ_CHECK(again.size() == 1);
    VXFUZZ_CHECK(again[0].file == e.file);
    VXFUZZ_CHECK(again[0].start_ms == e.start_ms && again[0].end_ms == e.end_ms);
    VXFUZZ_CHECK(again[0].frames == e.frames && again[0].bytes == e.bytes);
    VXFUZZ_CHECK(again[0].id == e.id && again[0].finished == e.finished && again[0].repaired_from == e.repaired_from);
    // A name retention may act on stays below the index's folder, whatever the line says.
    if (const auto parts = vxavi::plain_parts(e.file)) {
      const std::string joined = vxavi::joined_parts(*parts);
      VXFUZZ_CHECK(!joined.empty() && joined[0] != '/');
      for (const std::string &p : *parts) VXFUZZ_CHECK(p != ".." && p != "." && !p.empty() && p.find('/') == std::string::npos);
      VXFUZZ_CHECK(vxavi::plain_parts(joined) == parts);
    }
  }
  // The outage lines: each read back from the line the recorder writes for it, the same.
  for (const vxavi::OutageEntry &o : vxavi::parse_outages(text)) {
    VXFUZZ_CHECK(o.to_ms >= o.from_ms);
    const std::vector<vxavi::OutageEntry> again = vxavi::parse_outages(vxavi::outage_line(o.from_ms, o.to_ms, o.reason));
    VXFUZZ_CHECK(again.size() == 1);
    VXFUZZ_CHECK(again[0].from_ms == o.from_ms && again[0].to_ms == o.to_ms && again[0].reason == o.reason);
  }
  // The first line as a time, a duration and a name pattern; the rest as a name for it.
  const std::string first = text.substr(0, text.find('\n'));
  const std::string rest = first.size() < text.size() ? text.substr(first.size() + 1) : "";
  if (const auto ms = vxavi::parse_iso8601_ms(first)) {
    const auto back = vxavi::parse_iso8601_ms(vxavi::format_iso8601_local(*ms));
    VXFUZZ_CHECK(back && *back == *ms);
  }
  vxavi::parse_clock_time_ms(first, 0);
  if (const auto d = vxavi::parse_duration_ms(first)) VXFUZZ_CHECK(*d > 0);
  if (vxavi::check_name_pattern(first).empty() && first.size() < 256) {
    const std::string name = vxavi::expand_name_pattern(first, 1798272001000);
    VXFUZZ_CHECK(vxavi::time_from_name(first, name, 0).has_value());
    vxavi::time_from_name(first, rest, 0);
    vxavi::time_from_segment_name(first, rest, 0);
  }
  return 0;
}
