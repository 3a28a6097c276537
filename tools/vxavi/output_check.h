// The checks a command makes before it writes an output file: never the input itself, never an
// existing file unless the user said so.
#pragma once

#include <string>

namespace vxavi {

// Throws Failure when output names the input (also through another path or a link) or, without
// overwrite, a file that exists. "-" on either side is a stream and never clashes.
void check_output_path(const std::string &input, const std::string &output, bool overwrite);

}  // namespace vxavi
