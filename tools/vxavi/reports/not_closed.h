// The one line every command gives for an AVI recording that was not closed (its process died,
// or it is still being written): how much of it lies beyond its last header checkpoint, which a
// player reading the header alone would not show, and how to get a closed copy.
#pragma once

#include <cstdint>
#include <string>

#include "input/avi_layout.h"

namespace vxavi {

// "not closed: N frames after the last header checkpoint; `vxavi repair` makes a closed copy"
std::string not_closed_line(const AviLayout &layout, uint64_t frames);

// Says not_closed_line as a warning when the file was not closed; nothing for a closed one.
void warn_if_not_closed(const AviLayout &layout, uint64_t frames);

}  // namespace vxavi
