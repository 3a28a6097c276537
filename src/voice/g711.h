// G.711 engine (modes 1, 2, 65, 66): A-law and mu-law compression of 16-bit linear samples, the
// two expansion tables, and the two payload byte orders. The engine keeps no state; the state
// block holds only its mode word.
#pragma once

#include <bit>
#include <cstdint>

#include "vx_avi/voice.h"

namespace vx::voice {

// Codes between compression and packing (and between unpacking and expansion). flag is 1 when
// the record holds compressed codes; when unpacked, the frame's type bits (0 to 3). Each code
// word holds one code 0 to 255.
struct G711CodeBuffer {
  int16_t flag;
  int16_t codes[VOICE_MAX_SAMPLES];
};
static_assert(sizeof(G711CodeBuffer) == 2 + 2 * VOICE_MAX_SAMPLES);

// The number of bits below bit 15 that equal it, counted down from bit 14 (15 for 0 and -1).
// For x >= 0 it is 14 minus the index of the highest set bit.
constexpr int G711_LeadingSignBits(int16_t x) {
  // Bits equal to the sign become leading zeros once x is XORed with its sign extension. The
  // appended 1 bit keeps the count's argument nonzero, so no zero test is needed.
  const auto y = static_cast<uint32_t>(static_cast<uint16_t>(x ^ (x >> 15)));
  return std::countl_zero((y << 1) | 1u) - 16;
}

// n samples into n code words; n <= 0 does nothing.
void G711_LinearToAlaw(const int16_t *samples, int16_t *codes, int n);
void G711_LinearToUlaw(const int16_t *samples, int16_t *codes, int n);

// n code words (low byte used) into n samples; n <= 0 does nothing.
void G711_AlawToLinear(const int16_t *codes, int16_t *samples, int n);
void G711_UlawToLinear(const int16_t *codes, int16_t *samples, int n);

// Write header, length and payload of a frame holding codes 0 .. n-1 (an odd last code is left
// out): stream order, or the two codes of each payload word exchanged.
void G711_PackCodes(const G711CodeBuffer &codes, uint8_t *frame, int n);
void G711_PackCodesSwapped(const G711CodeBuffer &codes, uint8_t *frame, int n);

// Fill codes from a frame: the type bits into flag, and for types 1 and 2 the 2L codes.
void G711_UnpackCodes(const uint8_t *frame, G711CodeBuffer &codes);
void G711_UnpackCodesSwapped(const uint8_t *frame, G711CodeBuffer &codes);

// Builds the whole frame for n samples (1 to 481) into frame (at least 4 + 2 * (n / 2) bytes).
void G711_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t mode, int16_t n);

// Writes 2L samples, L = the frame's length byte, already accepted by the interface.
void G711_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples, int16_t mode);

}  // namespace vx::voice
