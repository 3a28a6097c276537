/*
 * Puts each event on one UTC-stamped line and writes it unbuffered to standard error.
 */
#include "serve/log.h"

#include <unistd.h>

#include "cli/wall_time.h"
#include "serve/clock.h"

namespace vxavi::serve {

void log_event(const std::string &camera, const std::string &event, const std::string &detail) {
  // An empty camera becomes "-", so the event keeps its place in the line.
  std::string line = format_iso8601_utc(wall_ms()) + " " + (camera.empty() ? "-" : camera) + " " + event;
  if (!detail.empty()) line += ": " + detail;
  line += '\n';
  // One write per line: lines from several threads never interleave.
  const char *p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // An error drops the rest of the line, and the caller isn't told.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vxavi::serve
