// The stream as a timeline: bitrate per second, key frames as ticks, gaps shaded, audio lane,
// time axis.
#pragma once

#include <string>

#include "reports/stream_facts.h"

namespace vxavi {

// path "-": standard output.
void write_svg(const std::string &path, const std::string &title, const StreamFacts &s, bool overwrite);

}  // namespace vxavi
