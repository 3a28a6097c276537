/*
 * Points the standard output descriptor at a temporary file until finish() restores it and reads
 * the text back.
 */
#include "cli/stdout_capture.h"

#include <unistd.h>

namespace vxavi {

StdoutCapture::StdoutCapture() {
  // Text buffered earlier must reach the real output before the switch.
  std::fflush(stdout);
  tmp_ = std::tmpfile();
  if (tmp_ == nullptr) return;
  saved_ = dup(STDOUT_FILENO);
  if (saved_ < 0 || dup2(fileno(tmp_), STDOUT_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
  }
}

std::string StdoutCapture::finish() {
  std::string text;
  if (tmp_ == nullptr) return text;
  // Flushed before the descriptor is restored, or captured text still in the buffer would go to
  // the real output.
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::rewind(tmp_);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0) text.append(buf, n);
  std::fclose(tmp_);
  tmp_ = nullptr;
  return text;
}

std::size_t count_overruns(const std::string &captured) {
  std::size_t n = 0;
  for (std::size_t p = captured.find("BUFFER OVERRUN"); p != std::string::npos; p = captured.find("BUFFER OVERRUN", p + 1))
    ++n;
  return n;
}

}  // namespace vxavi
