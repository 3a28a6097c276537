// Fixed-point idioms of the ADPCM engines and of their plain references: the 16-bit wraps and
// saturations of the Recommendation's words, a 32-bit add that wraps instead of overflowing, and
// the vector types (the compiler's vector extension, SSE2 on x86) of the fast coding steps.
// Wraps go through unsigned conversions, which are defined modulo 2^n, never through signed
// overflow.
#pragma once

#include <bit>
#include <cstdint>

namespace vx::voice {

// The low 16 bits of x as a two's complement value.
[[gnu::always_inline]] constexpr int32_t wrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)));
}

// x limited to lo .. hi.
[[gnu::always_inline]] constexpr int32_t clamp32(int32_t x, int32_t lo, int32_t hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

// x limited to the 16-bit range.
[[gnu::always_inline]] constexpr int32_t sat16(int32_t x) { return clamp32(x, -32768, 32767); }

// a + b modulo 2^32.
[[gnu::always_inline]] constexpr int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// -1 for a negative value, else 0.
[[gnu::always_inline]] constexpr int32_t sign_mask(int32_t x) { return x >> 31; }

// x, or -x when mask is -1.
[[gnu::always_inline]] constexpr int32_t apply_sign(int32_t x, int32_t mask) { return (x ^ mask) - mask; }

using i32x4 = int32_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using i16x8 = int16_t __attribute__((vector_size(16)));
using u16x8 = uint16_t __attribute__((vector_size(16)));
using f32x4 = float __attribute__((vector_size(16)));

// wrap16 on each 32-bit lane, through unsigned lanes so that the left shift cannot overflow.
[[gnu::always_inline]] inline i32x4 wrap16(i32x4 x) {
  return std::bit_cast<i32x4>(std::bit_cast<u32x4>(x) << 16) >> 16;
}

}  // namespace vx::voice
