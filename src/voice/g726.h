// G.726 engine (modes 4-7 and 36-39): the Recommendation's coding step on 16-bit uniform PCM at
// 2, 3, 4 or 5 bits per code, least-significant-bit-first code packing and its reorderings.
// The state pointer is the caller's whole 108-byte block (mode word at 0, engine from offset 4).
#pragma once

#include <cstdint>

namespace vx::voice {

void G726_Reset(uint8_t *state, int b);
// The code width (2 to 5) that the block's state codes with; a block whose width field was damaged
// still gives one of the four.
int G726_CodeWidth(const uint8_t *state);
int G726_EncodeSample(uint8_t *state, int16_t sample);
int16_t G726_DecodeSample(uint8_t *state, int code);
// Codes n rounded down to even samples into bytes, least significant bit first; bits that no
// code reaches keep what the buffer held.
void G726_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *bytes);
// Decodes floor(8 * byte_count / b) codes from bytes; reads no byte beyond byte_count.
void G726_DecodeSamples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples);
// In place; 0, or -1 (bytes unchanged) when 8 * byte_count is not a multiple of b (or b is not
// 2 to 5).
int G726_ReorderToMsbFirst(uint8_t *bytes, int b, int16_t byte_count);
int G726_ReorderToLsbFirst(uint8_t *bytes, int b, int16_t byte_count);

}  // namespace vx::voice
