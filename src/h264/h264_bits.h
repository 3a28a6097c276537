// A bounded reader of the bits of one H.264 NAL unit's payload (its RBSP): emulation-prevention
// bytes (00 00 03) are skipped, and the NAL unit ends at the next start code (00 00 00, 00 00 01,
// 00 00 02 cannot occur inside one) or at the end of the bytes, whichever comes first. A read past
// the end fails: the reader keeps failing and every read gives 0.
#pragma once

#include <cstdint>

namespace vx::h264 {

struct BitReader {
  const uint8_t *p;    // next byte to fetch
  const uint8_t *end;  // end of the bytes that may be read
  uint32_t zeros;      // zero bytes just fetched in a row
  uint32_t byte;       // the current byte
  int bits_left;       // unread bits of the current byte
  int32_t bytes_read;  // RBSP bytes fetched so far (emulation-prevention bytes not counted)
  bool failed;
};

// A reader over size bytes at data (the bytes behind the NAL header byte).
inline BitReader bits_open(const uint8_t *data, int32_t size) {
  return BitReader{data, data + (size > 0 ? size : 0), 0, 0, 0, 0, false};
}

inline bool bits_fetch_byte(BitReader &r) {
  if (r.failed) return false;
  for (;;) {
    if (r.p >= r.end) {
      r.failed = true;
      return false;
    }
    const uint8_t b = *r.p++;
    if (r.zeros >= 2) {
      if (b == 3) {  // emulation prevention: not part of the RBSP
        r.zeros = 0;
        continue;
      }
      if (b <= 2) {  // a start code: the NAL unit ended
        r.failed = true;
        r.p = r.end;
        return false;
      }
    }
    r.zeros = b == 0 ? r.zeros + 1 : 0;
    r.byte = b;
    r.bits_left = 8;
    ++r.bytes_read;
    return true;
  }
}

// u(n), n from 0 to 32.
inline uint32_t bits_u(BitReader &r, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (r.bits_left == 0 && !bits_fetch_byte(r)) return 0;
    --r.bits_left;
    v = (v << 1) | ((r.byte >> r.bits_left) & 1u);
  }
  return static_cast<uint32_t>(v);
}

// ue(v): at most 31 leading zero bits (values up to 2^32 - 2); more is a failure.
inline uint32_t bits_ue(BitReader &r) {
  int leading = 0;
  while (bits_u(r, 1) == 0) {
    if (r.failed || ++leading > 31) {
      r.failed = true;
      return 0;
    }
  }
  if (leading == 0) return 0;
  const uint64_t v = (uint64_t{1} << leading) - 1 + bits_u(r, leading);
  return r.failed ? 0 : static_cast<uint32_t>(v);
}

// se(v), from ue(v) k: (-1)^(k+1) * ceil(k / 2).
inline int64_t bits_se(BitReader &r) {
  const uint32_t k = bits_ue(r);
  const auto half = static_cast<int64_t>((uint64_t{k} + 1) / 2);
  return (k & 1u) != 0 ? half : -half;
}

}  // namespace vx::h264
