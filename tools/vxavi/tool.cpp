/*
 * Writes warnings to standard error, leaving standard output to data.
 */
#include <cstdio>

#include "tool.h"

namespace vxavi {

void warn(const std::string &message) { std::fprintf(stderr, "vxavi: warning: %s\n", message.c_str()); }

}  // namespace vxavi
