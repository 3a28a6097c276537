/*
 * Builds the one-line notice for an unclosed AVI, with its count taken from
 * frames_after_checkpoint, and passes it to warn when layout.closed() is false.
 */
#include "reports/not_closed.h"

#include "cli/tool.h"

namespace vxavi {

std::string not_closed_line(const AviLayout &layout, uint64_t frames) {
  return "not closed: " + std::to_string(frames_after_checkpoint(layout, frames)) +
         " frames after the last header checkpoint; `vxavi repair` makes a closed copy";
}

void warn_if_not_closed(const AviLayout &layout, uint64_t frames) {
  if (!layout.closed()) warn(not_closed_line(layout, frames));
}

}  // namespace vxavi
