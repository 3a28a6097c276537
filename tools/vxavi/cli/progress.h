// The progress line the long-running commands show on a terminal.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vxavi {

// A progress line on a terminal, for inputs that take more than a moment.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
  void update(uint64_t bytes, uint64_t frames, std::size_t files) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r%.1f MB read, %llu video frames", static_cast<double>(bytes) / 1e6,
                 static_cast<unsigned long long>(frames));
    if (files > 1) std::fprintf(stderr, ", file %zu", files);
    std::fprintf(stderr, "\033[K");
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

}  // namespace vxavi
