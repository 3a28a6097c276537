/*
 * Creates a uniquely named folder and deletes it with its contents on destruction.
 */
#include "cli/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/tool.h"

namespace vxavi {

TempFolder::TempFolder(const std::string &prefix, const std::string &what) {
  const char *tmp = std::getenv("TMPDIR");
  path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's inside path_, so path() returns the final name.
  if (mkdtemp(path_.data()) == nullptr) throw Failure("cannot make a folder for " + what + ": " + std::strerror(errno));
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vxavi
