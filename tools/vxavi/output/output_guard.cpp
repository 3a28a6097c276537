#include "output/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string dangling_link_text(const std::string &path) {
  return "'" + path + "' is a symbolic link to a missing file (use -y to replace the link)";
}

bool same(const FileId &a, const FileId &b) { return a.found && b.found && a.device == b.device && a.inode == b.inode; }

}  // namespace

void add_overwrite_flag(CLI::App &command, bool &overwrite) {
  command.add_flag("-y,--overwrite", overwrite,
                   "replace output files that exist already (the name is replaced: a symbolic link named "
                   "OUT is not written through, a hard link's other names keep their data)");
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
  struct stat st {};
  if (!to_stdout && !overwrite && ::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::stat(output.c_str(), &st) != 0)
    throw Failure(dangling_link_text(output));
}

CreatedOutput::CreatedOutput(CreatedOutput &&o) noexcept { *this = std::move(o); }

CreatedOutput &CreatedOutput::operator=(CreatedOutput &&o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    path = std::move(o.path);
    open_path = std::move(o.open_path);
    fd = o.fd;
    regular = o.regular;
    device = o.device;
    inode = o.inode;
    o.fd = -1;
  }
  return *this;
}

CreatedOutput::~CreatedOutput() {
  if (fd >= 0) ::close(fd);
}

CreatedOutput create_output(const std::string &path, bool overwrite) {
  auto cannot = [&](int err) { return Failure("cannot create '" + path + "': " + std::strerror(err)); };
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw cannot(errno);
    fd = ::open(path.c_str(), kNew, 0666);
    // Made by someone else since the look: it is an existing file now.
    if (fd < 0 && errno == EEXIST && !overwrite) throw Failure("'" + path + "' exists (use -y to replace it)");
  } else if (S_ISDIR(st.st_mode)) {
    throw Failure("'" + path + "' is a directory");
  } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // A device or a pipe: written as it is, never created.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw cannot(errno);
  } else {
    struct stat target {};
    const bool dangling = S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0;
    if (S_ISLNK(st.st_mode) && !dangling && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
      // A link to a device or pipe (/dev/stdout): written through.
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) throw cannot(errno);
    } else if (!overwrite) {
      throw Failure(dangling ? dangling_link_text(path) : "'" + path + "' exists (use -y to replace it)");
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw cannot(errno);
    }
  }
  if (fd < 0) {
    fd = ::open(path.c_str(), kNew, 0666);
    if (fd < 0 && errno == EEXIST) throw Failure("'" + path + "' was made again by another program while it was replaced");
    if (fd < 0) throw cannot(errno);
  }
  CreatedOutput out;
  out.path = path;
  out.fd = fd;
  if (::fstat(fd, &st) != 0) throw cannot(errno);
  out.regular = S_ISREG(st.st_mode);
  out.device = st.st_dev;
  out.inode = st.st_ino;
  // Openers that take a name get one that cannot be swapped for a link in the meantime.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat via {};
  out.open_path = ::stat(self.c_str(), &via) == 0 && via.st_dev == st.st_dev && via.st_ino == st.st_ino ? self : path;
  return out;
}

void check_opened(const CreatedOutput &out, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != out.device || st.st_ino != out.inode)
    throw Failure("'" + out.path + "' was replaced by another file while it was opened; nothing is written to it");
}

void check_still_there(const CreatedOutput &out) {
  if (!out.regular) return;
  struct stat st {};
  const bool there = ::lstat(out.path.c_str(), &st) == 0 && st.st_dev == out.device && st.st_ino == out.inode;
  if (!there)
    throw Failure("'" + out.path + "' is gone (its folder was removed, or the file deleted or replaced, while it was "
                  "written): what was written there is lost");
}

}  // namespace vxavi
