/*
 * Reads a file in 64 KiB pieces into one growing vector, so the size need not be known beforehand.
 */
#include "input/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

std::vector<uint8_t> read_whole_file(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw Failure("cannot open '" + path + "': " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  // A short read ends the loop for end of file and error alike; ferror tells them apart and must
  // come before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw Failure("cannot read '" + path + "'");
  return bytes;
}

}  // namespace vxavi
