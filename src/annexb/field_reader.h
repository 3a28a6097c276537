// Reading a run of header fields with rbsp_reader.h: the first read that fails (the NAL unit's
// end, an exp-Golomb code too long) makes every later read give 0, and ok() tells at the end, so
// that a parser reads its syntax straight through and checks once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "annexb/rbsp_reader.h"

namespace vx::annexb {

struct FieldReader {
  RbspReader reader;
  bool failed = false;
  uint64_t bits = 0;  // RBSP bits read so far

  FieldReader(const uint8_t *data, std::size_t size) : reader(data, size) {}
  bool ok() const { return !failed; }
  void fail() { failed = true; }

  uint32_t u(int count) {
    uint32_t v = 0;
    if (failed || !reader.read_bits(count, v)) {
      fail();
      return 0;
    }
    bits += static_cast<uint64_t>(count);
    return v;
  }
  uint32_t ue() {
    uint32_t v = 0;
    if (failed || !reader.read_ue(v)) {
      fail();
      return 0;
    }
    bits += ue_bits(v);
    return v;
  }
  int64_t se() {
    int32_t v = 0;
    if (failed || !reader.read_se(v)) {
      fail();
      return 0;
    }
    bits += ue_bits(v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * static_cast<uint32_t>(-static_cast<int64_t>(v)));
    return v;
  }
  // Skips count bits.
  void skip(uint64_t count) {
    if (failed || !reader.skip_bits(static_cast<std::size_t>(count))) {
      fail();
      return;
    }
    bits += count;
  }

 private:
  // The length of the ue(v) code of v: 2 * floor(log2(v + 1)) + 1.
  static uint64_t ue_bits(uint32_t v) {
    int n = 0;
    for (uint64_t x = uint64_t{v} + 1; x > 1; x >>= 1) ++n;
    return 2 * static_cast<uint64_t>(n) + 1;
  }
};

}  // namespace vx::annexb
