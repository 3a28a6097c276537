#include "output/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace vxavi {

namespace {

struct FileId {
  bool found = false;  // a regular file (devices, pipes and terminals are never "the same file")
  dev_t device = 0;
  ino_t inode = 0;
};

FileId id_of(const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return {};
  return {true, st.st_dev, st.st_ino};
}

// stat follows symbolic links, so a link and its target give the same id.
FileId id_of_path(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return id_of(st);
}

FileId id_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return id_of(st);
}

bool same(const FileId &a, const FileId &b) { return a.found && b.found && a.device == b.device && a.inode == b.inode; }

}  // namespace

void add_overwrite_flag(CLI::App &command, bool &overwrite) {
  command.add_flag("-y,--overwrite", overwrite, "replace output files that exist already");
}

void check_output(const std::string &output, const std::vector<std::string> &inputs, bool overwrite) {
  const bool to_stdout = output == "-";
  const FileId out = to_stdout ? id_of_fd(STDOUT_FILENO) : id_of_path(output);
  for (const std::string &in : inputs) {
    const FileId id = in == "-" ? id_of_fd(STDIN_FILENO) : id_of_path(in);
    if (same(out, id)) {
      const std::string out_name = to_stdout ? "standard output" : "'" + output + "'";
      const std::string in_name = in == "-" ? "standard input" : "'" + in + "'";
      throw Failure(out_name + " is the same file as the input " + in_name + "; choose another output");
    }
  }
  // Only a regular file holds data to lose; writing to a device (/dev/null) needs no -y.
  if (!to_stdout && !overwrite && out.found) throw Failure("'" + output + "' exists (use -y to replace it)");
}

}  // namespace vxavi
