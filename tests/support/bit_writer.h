// Writing header fields bit by bit, as an encoder does, for parameter sets made field by field
// in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

struct BitWriter {
  std::vector<bool> bits;
  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((v >> i) & 1) != 0);
  }
  void ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  void se(int64_t v) { ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v)); }
  // rbsp_trailing_bits, then emulation prevention as an encoder inserts it.
  std::vector<uint8_t> nal_payload() const {
    std::vector<bool> b = bits;
    b.push_back(true);
    while (b.size() % 8 != 0) b.push_back(false);
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < b.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t k = 0; k < 8; ++k) byte = static_cast<uint8_t>((byte << 1) | (b[i + k] ? 1 : 0));
      raw.push_back(byte);
    }
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t byte : raw) {
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }
};

}  // namespace vxtest
