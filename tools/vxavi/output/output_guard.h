// Checks every command makes before it opens an output for writing: an output must not be one of
// its inputs (the same device and inode, so that links and other spellings of a path are caught),
// and an existing file is replaced only when the user asked for it (-y / --overwrite).
#pragma once

#include <cstdint>
#include <memory>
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

// A file as the system knows it: its device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known() const { return device != 0 || inode != 0; }
  bool operator==(const FileIdentity &) const = default;
};

// An open folder. Files made and removed through it stay in this very folder, wherever its name
// leads later (a folder renamed, or swapped for a symbolic link).
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder();
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  int fd() const { return fd_; }
  FileIdentity id() const;

 private:
  int fd_;
};
using FolderRef = std::shared_ptr<Folder>;

// The folder path names (links in it followed: it is the user's own naming), made with its parents
// when make and it is missing. Throws Failure: "cannot open the folder 'P': REASON".
FolderRef open_folder(const std::string &path, bool make);

// A folder made on the way, as the base names it.
struct MadeFolder {
  std::string name;  // "a/b"
  FileIdentity id;
};

// The folder of parts' last element below base, each folder on the way opened with O_NOFOLLOW, so
// that a symbolic link anywhere stops it. With make, missing folders are made and listed in *made.
// Null on failure, with *why saying where ("'a/b' is a symbolic link") or the system's reason, and
// *error its errno (ELOOP for a link, ENOENT for a folder missing).
FolderRef reach_folder(const FolderRef &base, const std::vector<std::string> &parts, bool make,
                       std::vector<MadeFolder> *made, std::string *why, int *error = nullptr);

// The identity of name in folder, the name itself (not followed); unknown when it is no regular
// file. *bytes its size, *error the errno of a failed look (ENOENT: nothing there).
FileIdentity identity_in(const Folder &folder, const std::string &name, uint64_t *bytes, int *error);

// An output opened for appending, as the segment index is: the name is never followed (a symbolic
// link, dangling or not, is refused), made when missing, and it must be a regular file with one
// name (a hard link would write into another file too); a FIFO, device or folder is refused before
// anything blocks on it. shown names it in messages. Returns the descriptor (open for reading
// too); throws Failure.
int open_for_appending(const Folder &folder, const std::string &name, const std::string &shown);

// Opens OUT for writing as above. Throws Failure: "'OUT' exists (use -y to replace it)", "'OUT'
// is a symbolic link to a missing file (use -y to replace the link)", "'OUT' is a directory", or
// "cannot create 'OUT': REASON".
CreatedOutput create_output(const std::string &path, bool overwrite);

// The same for a file name in folder (no symbolic link followed to it), shown as shown.
CreatedOutput create_output_in(const Folder &folder, const std::string &name, const std::string &shown, bool overwrite);

// Removes the file create_output made (the name only if it still holds that very file); for a
// command that failed after it began writing, so that it leaves nothing unfinished behind.
void discard_output(CreatedOutput &out);

// discard_output on the way out unless keep() was called: a failure anywhere in between (an
// exception) leaves no partial output.
class DiscardUnlessKept {
 public:
  explicit DiscardUnlessKept(CreatedOutput &out) : out_(out) {}
  ~DiscardUnlessKept() {
    if (!kept_) discard_output(out_);
  }
  DiscardUnlessKept(const DiscardUnlessKept &) = delete;
  DiscardUnlessKept &operator=(const DiscardUnlessKept &) = delete;
  void keep() { kept_ = true; }

 private:
  CreatedOutput &out_;
  bool kept_ = false;
};

// Throws Failure unless fd (an opener's descriptor) is the file create_output made.
void check_opened(const CreatedOutput &out, int fd);

// Whether the file made is still at its path, and if not what became of it.
enum class StillThere { kYes, kMoved, kGone };
// kMoved: the file still exists under another name (its folder renamed, or the file); *now_at says
// where when the system tells. kGone: deleted, with its folder or alone.
StillThere still_there(const CreatedOutput &out, std::string *now_at);
// The message for what still_there found.
std::string not_there_text(const CreatedOutput &out, StillThere what, const std::string &now_at);
// Throws Failure with that message unless the file made is still at its path.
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
