/*
 * Decides whether an output may be written, makes it, and later tells whether its name still leads
 * to the file that was made. check_output only looks; create_output makes the file and records its
 * descriptor, device and inode in a CreatedOutput, against which check_opened, still_there and
 * discard_output compare afterwards. The second half does similar work inside an open Folder, with
 * calls relative to its descriptor, so that a folder renamed in the meantime does not lead the
 * work elsewhere. Failures are thrown as Failure, except in reach_folder and identity_in, which
 * report through their pointers.
 */
#include "output/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "cli/tool.h"

namespace vxavi {

namespace {

// An id with found false equals nothing, not even another such id, so two missing files or two
// devices do not count as the same.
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

// Sees through a shell's redirection: with the same file behind standard input and standard
// output, both descriptors give one id.
FileId id_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return id_of(st);
}

std::string dangling_link_text(const std::string &path) {
  return "'" + path + "' is a symbolic link to a missing file (use -y to replace the link)";
}

// Inode numbers are unique only within one device, so both must agree.
bool same(const FileId &a, const FileId &b) { return a.found && b.found && a.device == b.device && a.inode == b.inode; }

}  // namespace

// overwrite is bound by reference and set when the command line is parsed, so it must live until
// then.
void add_overwrite_flag(CLI::App &command, bool &overwrite) {
  command.add_flag("-y,--overwrite", overwrite,
                   "replace output files that exist already (the name is replaced: a symbolic link named "
                   "OUT is not written through, a hard link's other names keep their data)");
}

// The comparison with the inputs comes first and holds with overwrite too, since replacing the
// output would then destroy the input. Nothing is opened or changed here; create_output looks at
// the name again for itself.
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
  // stat fails on a link to nothing, so out.found is false for it and the test above lets it pass.
  // lstat sees the link itself, and the failing stat after it shows that its target is missing.
  struct stat st {};
  if (!to_stdout && !overwrite && ::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::stat(output.c_str(), &st) != 0)
    throw Failure(dangling_link_text(output));
}

// The members' defaults apply first, so fd is -1 and the assignment finds nothing to close.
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
    // One object owns the descriptor at a time; otherwise both destructors would close it, the
    // second perhaps hitting an unrelated file that got the same number.
    o.fd = -1;
  }
  return *this;
}

// Closes the descriptor only; the file stays unless discard_output removed it.
CreatedOutput::~CreatedOutput() {
  if (fd >= 0) ::close(fd);
}

// Looks at the name with lstat to choose between creating, replacing, writing through and
// refusing. The look alone is not relied on for a new file: O_EXCL makes the open fail if the name
// was taken in between.
CreatedOutput create_output(const std::string &path, bool overwrite) {
  auto cannot = [&](int err) { return Failure("cannot create '" + path + "': " + std::strerror(err)); };
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw cannot(errno);
    // With overwrite, or after another error, fd stays -1 and the shared open further down tries
    // once more and reports.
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
  // Reached with -1 when the name was free or has just been removed. A name that is back already
  // is reported, not removed a second time.
  if (fd < 0) {
    fd = ::open(path.c_str(), kNew, 0666);
    if (fd < 0 && errno == EEXIST) throw Failure("'" + path + "' was made again by another program while it was replaced");
    if (fd < 0) throw cannot(errno);
  }
  CreatedOutput out;
  out.path = path;
  out.fd = fd;
  if (::fstat(fd, &st) != 0) throw cannot(errno);
  // False for a device or pipe, which makes still_there answer kYes and discard_output leave the
  // name alone.
  out.regular = S_ISREG(st.st_mode);
  out.device = st.st_dev;
  out.inode = st.st_ino;
  // Openers that take a name get one that cannot be swapped for a link in the meantime.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat via {};
  // Where /proc is not mounted, or leads to something else, openers get the plain path;
  // check_opened can then tell whether they reached this file.
  out.open_path = ::stat(self.c_str(), &via) == 0 && via.st_dev == st.st_dev && via.st_ino == st.st_ino ? self : path;
  return out;
}

void check_opened(const CreatedOutput &out, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != out.device || st.st_ino != out.inode)
    throw Failure("'" + out.path + "' was replaced by another file while it was opened; nothing is written to it");
}

// A name that now holds another file, or a link to this one, does not count as still there,
// because lstat does not follow links. The open descriptor then separates the two other cases: a
// link count of 0 means that no name is left.
StillThere still_there(const CreatedOutput &out, std::string *now_at) {
  if (!out.regular) return StillThere::kYes;
  struct stat st {};
  if (::lstat(out.path.c_str(), &st) == 0 && st.st_dev == out.device && st.st_ino == out.inode) return StillThere::kYes;
  // The descriptor still holds the file: it has another name now, or none.
  if (out.fd < 0 || ::fstat(out.fd, &st) != 0 || st.st_nlink == 0) return StillThere::kGone;
  char where[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(out.fd);
  // readlink writes no terminating zero, so the string is built from the length n. When it fails,
  // *now_at stays as it was and the answer is still kMoved.
  const ssize_t n = ::readlink(self.c_str(), where, sizeof where - 1);
  if (n > 0 && now_at != nullptr) *now_at = std::string(where, static_cast<std::size_t>(n));
  return StillThere::kMoved;
}

std::string not_there_text(const CreatedOutput &out, StillThere what, const std::string &now_at) {
  if (what == StillThere::kMoved)
    return "'" + out.path + "' was moved while it was written (its folder renamed, or the file)" +
           (now_at.empty() ? std::string() : ": it is complete, now at '" + now_at + "'");
  return "'" + out.path + "' is gone (its folder was removed, or the file deleted or replaced, while it was "
         "written): what was written there is lost";
}

void check_still_there(const CreatedOutput &out) {
  std::string now_at;
  const StillThere what = still_there(out, &now_at);
  if (what != StillThere::kYes) throw Failure(not_there_text(out, what, now_at));
}

}  // namespace vxavi

namespace vxavi {

namespace {

// Unlike id_of, takes a file of whatever type, as Folder::id needs it for folders; identity_in
// tests the type itself.
FileIdentity identity_of(const struct stat &st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The first n parts as one path: "a", "b", "c" with n = 2 give "a/b". n must not exceed the number
// of parts.
std::string joined(const std::vector<std::string> &parts, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i == 0 ? "" : "/") + parts[i];
  return s;
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

FileIdentity Folder::id() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? identity_of(st) : FileIdentity{};
}

// An empty path means the current folder. The Folder returned owns the descriptor and closes it
// when its last reference goes.
FolderRef open_folder(const std::string &path, bool make) {
  const std::string name = path.empty() ? "." : path;
  if (make) {
    std::error_code ec;
    std::filesystem::create_directories(name, ec);
    if (ec) throw Failure("cannot create the folder '" + name + "': " + ec.message());
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open the folder '" + name + "': " + std::strerror(errno));
  return std::make_shared<Folder>(fd);
}

// The last part is not opened: "a", "b", "c" opens a in base, then b in a, and returns b; a single
// part returns base itself. Each part must be one name, as O_NOFOLLOW guards only the last
// component of what is opened. made and error may be null, why may not.
FolderRef reach_folder(const FolderRef &base, const std::vector<std::string> &parts, bool make,
                       std::vector<MadeFolder> *made, std::string *why, int *error) {
  FolderRef at = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string &part = parts[i];
    int fd = ::openat(at->fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make) {
      // EEXIST is no failure: another program made the folder since the first look. The open that
      // follows still refuses a link or a file there.
      if (::mkdirat(at->fd(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = errno;
        *why = "cannot create the folder '" + joined(parts, i + 1) + "': " + std::strerror(errno);
        return nullptr;
      }
      fd = ::openat(at->fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && made != nullptr && ::fstat(fd, &st) == 0) made->push_back({joined(parts, i + 1), identity_of(st)});
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      // The errno of the open need not tell a link from a plain file, as O_DIRECTORY can turn both
      // into ENOTDIR, so the name is looked at again.
      const bool link = ::fstatat(at->fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (error != nullptr) *error = link ? ELOOP : err;
      if (link) *why = "'" + joined(parts, i + 1) + "' is a symbolic link";
      else if (err == ENOTDIR) *why = "'" + joined(parts, i + 1) + "' is no folder";
      else *why = "cannot open the folder '" + joined(parts, i + 1) + "': " + std::strerror(err);
      return nullptr;
    }
    at = std::make_shared<Folder>(fd);
  }
  return at;
}

// An unknown identity with *error 0 means that something is there but is no regular file; *bytes
// is then left untouched.
FileIdentity identity_in(const Folder &folder, const std::string &name, uint64_t *bytes, int *error) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (error != nullptr) *error = errno;
    return {};
  }
  if (error != nullptr) *error = 0;
  if (!S_ISREG(st.st_mode)) return {};
  if (bytes != nullptr) *bytes = static_cast<uint64_t>(st.st_size);
  return identity_of(st);
}

int open_for_appending(const Folder &folder, const std::string &name, const std::string &shown) {
  // O_NONBLOCK: a FIFO is refused below instead of blocking the open until a reader comes.
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved before fstatat can overwrite it. The second look only chooses a clearer message; the
    // open has failed either way.
    const int err = errno;
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode))
        throw Failure("'" + shown + "' is a symbolic link; an index is never written through one (name the file itself)");
      if (S_ISDIR(st.st_mode)) throw Failure("'" + shown + "' is a directory");
      if (S_ISFIFO(st.st_mode)) throw Failure("'" + shown + "' is a FIFO; an index must be a regular file");
    }
    throw Failure("cannot open '" + shown + "': " + std::strerror(err));
  }
  struct stat st {};
  std::string bad;
  // These tests ask the open descriptor, not the name, so they hold for the very file that will be
  // written. The reason is collected in bad so that one place closes the descriptor before
  // throwing.
  if (::fstat(fd, &st) != 0) bad = "cannot open '" + shown + "': " + std::strerror(errno);
  else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) bad = "'" + shown + "' is a FIFO; an index must be a regular file";
  else if (!S_ISREG(st.st_mode)) bad = "'" + shown + "' is a device; an index must be a regular file";
  else if (st.st_nlink > 1)
    bad = "'" + shown + "' has " + std::to_string(st.st_nlink) +
          " names (hard links); an index is written only into a file of its own";
  // F_SETFL replaces the status flags as a whole: O_NONBLOCK, needed only for the open, goes, and
  // O_APPEND has to be named again to stay.
  if (bad.empty() && ::fcntl(fd, F_SETFL, O_APPEND) != 0) bad = "cannot open '" + shown + "': " + std::strerror(errno);
  if (!bad.empty()) {
    ::close(fd);
    throw Failure(bad);
  }
  return fd;
}

// Tries to create first and looks at the name only when it is taken. Unlike create_output it does
// not write through to a device or pipe: with overwrite such a name is replaced like a file. shown
// also becomes the path that still_there and discard_output look up, so it must lead to the file
// from the working directory.
CreatedOutput create_output_in(const Folder &folder, const std::string &name, const std::string &shown, bool overwrite) {
  auto cannot = [&](int err) { return Failure("cannot create '" + shown + "': " + std::strerror(err)); };
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder.fd(), name.c_str(), kNew, 0666);
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      throw Failure("'" + shown + "' is a directory");
    if (!overwrite) throw Failure("'" + shown + "' exists (use -y to replace it)");
    // The name is replaced: neither a link's target nor a hard link's other names are written.
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) throw cannot(errno);
    fd = ::openat(folder.fd(), name.c_str(), kNew, 0666);
    if (fd < 0 && errno == EEXIST) throw Failure("'" + shown + "' was made again by another program while it was replaced");
  }
  if (fd < 0) throw cannot(errno);
  CreatedOutput out;
  out.path = shown;
  out.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw cannot(errno);
  out.regular = true;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.open_path = "/proc/self/fd/" + std::to_string(fd);
  struct stat via {};
  // No fallback to the path here: an opener going by name could end up outside the folder held
  // open.
  if (::stat(out.open_path.c_str(), &via) != 0 || via.st_dev != st.st_dev || via.st_ino != st.st_ino)
    throw Failure("cannot create '" + shown + "': /proc/self/fd is not available to open it by");
  return out;
}

void discard_output(CreatedOutput &out) {
  if (!out.regular || out.path.empty()) return;
  struct stat st {};
  if (::lstat(out.path.c_str(), &st) == 0 && st.st_dev == out.device && st.st_ino == out.inode)
    ::unlink(out.path.c_str());
  // A second call then does nothing. The descriptor stays open until the CreatedOutput goes.
  out.regular = false;
}

}  // namespace vxavi
