// Checks every command makes before it opens an output for writing: an output must not be one of
// its inputs (the same device and inode, so that links and other spellings of a path are caught),
// and an existing file is replaced only when the user asked for it (-y / --overwrite).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vxavi {

// Adds "-y,--overwrite" to a command, setting *overwrite.
void add_overwrite_flag(CLI::App &command, bool &overwrite);

// Throws Failure when OUT is the same regular file as one of INPUTS ("'OUT' is the same file as
// the input 'IN'; ..."), or when OUT is an existing regular file (also through a symbolic link)
// and overwrite is false ("'OUT' exists (use -y to replace it)"). "-" stands for standard input
// among the inputs and for standard output as OUT (checked against the inputs only). Inputs that
// do not exist are ignored: opening them reports that. Devices such as /dev/null pass.
void check_output(const std::string &output, const std::vector<std::string> &inputs, bool overwrite);

}  // namespace vxavi
