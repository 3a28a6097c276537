// Alternative 16 kbit/s ADPCM engine (mode 68). The state pointer is the caller's whole 52-byte
// block (mode word at 0, engine fields from offset 2).
#pragma once

#include <cstdint>

namespace vx::voice {

void G726Alt_Reset(uint8_t *state);
// Writes header, length floor(n / 8) and payload of a frame; n is 1 to 481.
void G726Alt_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n);
// Writes 8L samples, L = the frame's length byte (at most 60, checked by the interface).
void G726Alt_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples);

}  // namespace vx::voice
