// inspect's reports: what a camera stream or an AVI recording holds, as one report tree (text or
// JSON).
#pragma once

#include <cstdint>
#include <string>

#include "input/avi_layout.h"
#include "reports/report.h"
#include "reports/stream_facts.h"

namespace vxavi {

Value stream_report(const std::string &path, const StreamFacts &s);

struct AviReport {
  Value report;
  AviLayout layout;
  uint64_t frames = 0;  // the video frames read, to the last whole chunk
};
// data: the whole file (mapped, or read from a pipe).
AviReport avi_report(const std::string &path, const uint8_t *data, uint64_t size);

}  // namespace vxavi
