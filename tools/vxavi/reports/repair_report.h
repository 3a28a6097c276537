// What repair tells of the file it rebuilt: the input and its header, what was recovered, at which
// frame rate and why, what was skipped, where the reading stopped.
#pragma once

#include <cstdio>
#include <string>

#include "input/avi_layout.h"
#include "output/recording_rebuild.h"

namespace vxavi {

// "zero", "checkpoint", "finished" or "unknown": the header area as the recording left it.
const char *header_kind_name(const AviLayout &layout);

// The warnings of the damaged places (the first few, then the total) on standard error, and the
// report on out (none when it is nullptr).
void print_repair_report(std::FILE *out, const std::string &input, const std::string &output, const AviLayout &layout,
                         const Rebuilt &rebuilt, const RebuildRate &rate);

}  // namespace vxavi
