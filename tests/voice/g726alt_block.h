// A mode-68 state block placed at an odd address inside guard bytes, with named field access.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"
#include "voice/g726alt.h"

namespace vxtest {

// Byte offsets of the engine fields in the 52-byte block.
enum AltField : int {
  // The 16-bit mode word fills bytes 0 and 1, so the engine fields start at 2. Fields step by 2 up
  // to kP2 at 46; kYL takes bytes 48 to 51 and ends the block. The DQ fields run backwards, with
  // DQ6 lowest.
  kSR1 = 2, kSR2 = 4, kA1 = 6, kA2 = 8,
  kB1 = 10, kB2 = 12, kB3 = 14, kB4 = 16, kB5 = 18, kB6 = 20,
  kDQ6 = 22, kDQ5 = 24, kDQ4 = 26, kDQ3 = 28, kDQ2 = 30, kDQ1 = 32,
  kDMS = 34, kDML = 36, kAP = 38, kYU = 40, kTD = 42, kP1 = 44, kP2 = 46,
  kYL = 48,  // the only 32-bit field
};

constexpr int kAltBlockSize = 52;
constexpr uint8_t kGuard = 0xA5;

inline const char *alt_field_name(int f) {
  switch (f) {
    case kSR1: return "SR1"; case kSR2: return "SR2"; case kA1: return "A1"; case kA2: return "A2";
    case kB1: return "B1"; case kB2: return "B2"; case kB3: return "B3"; case kB4: return "B4";
    case kB5: return "B5"; case kB6: return "B6"; case kDQ6: return "DQ6"; case kDQ5: return "DQ5";
    case kDQ4: return "DQ4"; case kDQ3: return "DQ3"; case kDQ2: return "DQ2"; case kDQ1: return "DQ1";
    case kDMS: return "DMS"; case kDML: return "DML"; case kAP: return "AP"; case kYU: return "YU";
    case kTD: return "TD"; case kP1: return "P1"; case kP2: return "P2"; case kYL: return "YL";
    default: return "?";
  }
}

struct AltBlock {
  static constexpr int kLead = 7;  // odd: the block is unaligned
  std::array<uint8_t, kLead + kAltBlockSize + 16> raw;

  // The guard fill must come first, since the mode word and the reset write over it. With reset
  // false, the engine fields keep the fill, so a 16-bit field reads 0xA5A5, which is -23131.
  explicit AltBlock(bool reset = true) {
    raw.fill(kGuard);
    store_le16(p(), 68);
    if (reset) vx::voice::G726Alt_Reset(p());
  }
  uint8_t *p() { return raw.data() + kLead; }
  const uint8_t *p() const { return raw.data() + kLead; }

  // Both widths come back sign-extended, so callers compare plain signed numbers.
  int32_t get(int f) const { return f == kYL ? vx::load_le32s(p() + f) : vx::load_le16s(p() + f); }
  // A 16-bit field keeps the low half of v: setting 65535 reads back as -1.
  void set(int f, int32_t v) {
    if (f == kYL)
      vx::store_le32(p() + f, static_cast<uint32_t>(v));
    else
      vx::store_le16(p() + f, static_cast<uint16_t>(v));
  }
  static void store_le16(uint8_t *q, uint16_t v) { vx::store_le16(q, v); }

  // Checks the 7 bytes before the block and the 16 after it.
  bool guards_intact() const {
    for (int i = 0; i < kLead; ++i)
      if (raw[i] != kGuard) return false;
    for (size_t i = kLead + kAltBlockSize; i < raw.size(); ++i)
      if (raw[i] != kGuard) return false;
    return true;
  }
  // The engine's part (after the mode word) equals that of another block.
  bool same_engine_state(const AltBlock &o) const { return std::memcmp(p() + 2, o.p() + 2, kAltBlockSize - 2) == 0; }
  int16_t mode() const { return vx::load_le16s(p()); }

  // Decodes a single code and advances the state in this block, so successive calls form one
  // stream.
  int16_t decode_one(int code) {
    const uint8_t c = static_cast<uint8_t>(code);
    int16_t out = 0;
    vx::voice::G726Alt_DecodeSamples(p(), &c, 1, &out);
    return out;
  }
  int encode_one(int16_t s) {
    // The prefill shows up as a return of 238 when the encoder writes no code.
    uint8_t c = 0xEE;
    vx::voice::G726Alt_EncodeSamples(p(), &s, 1, &c);
    return c;
  }
};

}  // namespace vxtest
