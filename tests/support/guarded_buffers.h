// Caller buffers with guard bytes around them, to catch any write outside what a call may write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vx_avi/voice.h"

namespace vxtest {

constexpr uint8_t kGuard = 0xEE;
constexpr uint8_t kFill = 0xA5;
constexpr int16_t kSampleGuard = 0x5A5A;
constexpr size_t kGuardBytes = 32;

// size usable bytes starting at an address misaligned by `misalign`, between guard bytes.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size, size_t misalign = 1, uint8_t fill = kFill)
      : storage_(kGuardBytes + misalign + size + kGuardBytes, kGuard), begin_(kGuardBytes + misalign), size_(size) {
    std::fill_n(data(), size, fill);
  }
  uint8_t *data() { return storage_.data() + begin_; }
  const uint8_t *data() const { return storage_.data() + begin_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> contents() const { return {data(), data() + size_}; }
  void set(const std::vector<uint8_t> &bytes) { std::copy(bytes.begin(), bytes.end(), data()); }
  bool guards_intact() const {
    const auto guard = [](uint8_t b) { return b == kGuard; };
    return std::all_of(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(begin_), guard) &&
           std::all_of(storage_.begin() + static_cast<std::ptrdiff_t>(begin_ + size_), storage_.end(), guard);
  }

 private:
  std::vector<uint8_t> storage_;
  size_t begin_;
  size_t size_;
};

// Room for VOICE_MAX_SAMPLES samples between guard words; a count word with guards of its own.
struct SampleOut {
  std::vector<int16_t> words = std::vector<int16_t>(16 + VOICE_MAX_SAMPLES + 16, kSampleGuard);
  int16_t count_words[3] = {kSampleGuard, kSampleGuard, kSampleGuard};
  int16_t *samples() { return words.data() + 16; }
  int16_t *count() { return &count_words[1]; }
  // Number of sample words (from the start of the room) ever written, judged by the guard value.
  bool untouched_from(int first) const {
    return std::all_of(words.begin() + 16 + first, words.end(), [](int16_t w) { return w == kSampleGuard; }) &&
           std::all_of(words.begin(), words.begin() + 16, [](int16_t w) { return w == kSampleGuard; });
  }
  bool count_guards_intact() const { return count_words[0] == kSampleGuard && count_words[2] == kSampleGuard; }
};

}  // namespace vxtest
