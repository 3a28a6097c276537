/*
 * Resizes open files and looks up paths through the Windows C runtime or POSIX calls.
 */
#include "platform/platform.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vx::platform {

int set_file_size(std::FILE *file, int64_t size) {
  // Buffered bytes written out after the resize could lengthen the file again.
  if (file == nullptr || size < 0 || std::fflush(file) != 0) return -1;
#if defined(_WIN32)
  // _chsize takes a 32-bit long, which a larger size would not fit.
  if (size > 0x7FFFFFFF) return -1;
  return _chsize(_fileno(file), static_cast<long>(size)) == 0 ? 0 : -1;
#else
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0 ? 0 : -1;
#endif
}

bool file_exists(const char *path) {
#if defined(_WIN32)
  struct _stat64 info;
  return _stat64(path, &info) == 0;
#else
  struct stat info;
  return stat(path, &info) == 0;
#endif
}

}  // namespace vx::platform
