/*
 * Refuses an output path that would destroy the input or an existing file, before anything is
 * opened.
 */
#include "output_check.h"

#include <filesystem>
#include <system_error>

#include "tool.h"

namespace vxavi {

void check_output_path(const std::string &input, const std::string &output, bool overwrite) {
  if (output == "-") return;
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool exists = fs::exists(output, ec);
  // Tested ahead of the overwrite rule, so that -y cannot permit writing over the input.
  if (input != "-" && exists && fs::equivalent(input, output, ec))
    throw Failure("'" + output + "' is the input; choose another output file");
  if (exists && fs::is_directory(output, ec)) throw Failure("cannot write '" + output + "': is a directory");
  if (exists && !overwrite) throw Failure("'" + output + "' exists; use -y to overwrite it");
}

}  // namespace vxavi
