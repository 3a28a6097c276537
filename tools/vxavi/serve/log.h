// serve's log: one line per event on standard error, "TIME CAMERA EVENT: detail" (TIME in UTC
// with milliseconds; "-" for serve itself), written whole so that lines of several threads never mix.
#pragma once

#include <string>

namespace vxavi::serve {

void log_event(const std::string &camera, const std::string &event, const std::string &detail = "");

}  // namespace vxavi::serve
