#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxavi {

int finish_standard_output(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  // A failed write leaves its reason in errno only while nothing else ran: the flush that failed
  // now tells it; an earlier one (the buffer written out in the middle) is only known to have failed.
  std::fprintf(stderr, "vxavi: error: cannot write standard output: %s\n",
               !flushed && err != 0 ? std::strerror(err) : "a write to it failed");
  return 1;
}

}  // namespace vxavi
