// The library reports buffer overruns on standard output; while it works they are collected in a
// temporary file and handed back as text, so that standard output carries only the summary.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vxavi {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture() { finish(); }
  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;
  // Puts standard output back and returns what was written to it meanwhile (once; empty after).
  std::string finish();

 private:
  std::FILE *tmp_ = nullptr;
  int saved_ = -1;
};

// The library's "BUFFER OVERRUN" reports in captured text.
std::size_t count_overruns(const std::string &captured);

}  // namespace vxavi
