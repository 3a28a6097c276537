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

// An output file opened for a command, made so that no check-then-open gap lets anything else
// be written: a new name is created with O_CREAT|O_EXCL and never through a symbolic link; with
// overwrite an existing name (a file, a symbolic link, one of several hard links) is removed
// first and made new, so that neither a link's target nor the other names of a hard-linked file
// are written. Devices and pipes (/dev/null, /dev/stdout) are opened as they are.
struct CreatedOutput {
  std::string path;       // as the user named it
  std::string open_path;  // a name that opens this very file (/proc/self/fd/N), for openers that take a path
  int fd = -1;
  bool regular = false;   // a file the command made (not a device or pipe)
  unsigned long long device = 0, inode = 0;

  CreatedOutput() = default;
  CreatedOutput(CreatedOutput &&other) noexcept;
  CreatedOutput &operator=(CreatedOutput &&other) noexcept;
  CreatedOutput(const CreatedOutput &) = delete;
  CreatedOutput &operator=(const CreatedOutput &) = delete;
  ~CreatedOutput();
};

// Opens OUT for writing as above. Throws Failure: "'OUT' exists (use -y to replace it)", "'OUT'
// is a symbolic link to a missing file (use -y to replace the link)", "'OUT' is a directory", or
// "cannot create 'OUT': REASON".
CreatedOutput create_output(const std::string &path, bool overwrite);

// Throws Failure unless fd (an opener's descriptor) is the file create_output made.
void check_opened(const CreatedOutput &out, int fd);

// Throws Failure when the file made is no longer at its path (its folder removed, the file
// deleted or replaced while it was written): what was written there is lost.
void check_still_there(const CreatedOutput &out);

// Adds "-y,--overwrite" to a command, setting *overwrite.
void add_overwrite_flag(CLI::App &command, bool &overwrite);

// Throws Failure when OUT is the same regular file as one of INPUTS ("'OUT' is the same file as
// the input 'IN'; ..."), or when OUT is an existing regular file (also through a symbolic link)
// or a symbolic link to nothing, and overwrite is false ("'OUT' exists (use -y to replace it)"). "-" stands for standard input
// among the inputs and for standard output as OUT (checked against the inputs only). Inputs that
// do not exist are ignored: opening them reports that. Devices such as /dev/null pass.
void check_output(const std::string &output, const std::vector<std::string> &inputs, bool overwrite);

}  // namespace vxavi
