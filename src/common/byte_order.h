// Little-endian loads and stores on byte pointers of any alignment. Caller blocks, frames,
// stream headers and AVI structures all go through these, never through cast structs.
#pragma once

#include <cstdint>

namespace vx {

constexpr uint16_t load_le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr int16_t load_le16s(const uint8_t *p) { return static_cast<int16_t>(load_le16(p)); }

constexpr uint32_t load_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr int32_t load_le32s(const uint8_t *p) { return static_cast<int32_t>(load_le32(p)); }

constexpr void store_le16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void store_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A four-character code ("00db", "RIFF") as it lies in memory.
constexpr void store_fourcc(uint8_t *p, const char *code) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(code[i]);
}

}  // namespace vx
