// A folder of the command's own under TMPDIR (or /tmp), removed with what it holds when the
// command is done with it, whatever way it ends.
#pragma once

#include <string>

namespace vxavi {

class TempFolder {
 public:
  // prefix: the start of its name ("vxavi-clip"); what: what it is for, in the message
  // ("cannot make a folder for the clip: REASON") when it cannot be made.
  TempFolder(const std::string &prefix, const std::string &what);
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vxavi
