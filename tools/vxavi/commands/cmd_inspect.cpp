// inspect: what a camera stream or an AVI recording holds, as text, as JSON, and (for a stream)
// as an SVG timeline.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/avi_layout.h"
#include "input/byte_source.h"
#include "output/output_guard.h"
#include "reports/inspect_report.h"
#include "reports/inspect_svg.h"
#include "reports/not_closed.h"
#include "reports/stream_facts.h"

namespace vxavi {

namespace {

// An AVI file whole: mapped, or read from a pipe into memory, as its index lies at its end.
AviReport inspect_avi(const std::string &path, ByteSource &in) {
  if (in.mapped()) return avi_report(path, in.map(), in.size());
  std::vector<uint8_t> bytes;
  const uint8_t *data = nullptr;
  for (std::size_t n = 0; in.next(data, n);) bytes.insert(bytes.end(), data, data + n);
  return avi_report(path, bytes.data(), bytes.size());
}

}  // namespace

int run_inspect(const InspectOptions &o) {
  ByteSource in(o.input);
  std::size_t head_size = 0;
  const uint8_t *head = in.head(kAviStartBytes, head_size);
  Value report;
  // With --svg -, standard output carries the timeline and the report goes to standard error.
  std::FILE *report_to = o.svg == "-" ? stderr : stdout;
  if (is_avi(avi_start(head, head_size))) {
    if (!o.svg.empty()) throw Failure("--svg draws camera streams; '" + o.input + "' is an AVI file");
    AviReport avi = inspect_avi(o.input, in);
    warn_if_not_closed(avi.layout, avi.frames);
    report = std::move(avi.report);
  } else {
    const StreamFacts facts = read_stream_facts(in);
    if (facts.packets == 0 && facts.markers_b6 + facts.markers_c6 == 0)
      throw Failure("'" + o.input + "' holds no camera stream records and is no AVI file");
    report = stream_report(o.input, facts);
    if (!o.svg.empty()) {
      check_output(o.svg, {o.input}, o.overwrite);
      write_svg(o.svg, o.input, facts, o.overwrite);
    }
  }
  const std::string text = o.json ? report.json() : report.text_report();
  std::fputs(text.c_str(), report_to);
  return 0;
}

}  // namespace vxavi
