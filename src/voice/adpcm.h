// DVI4 and IMA ADPCM engine (modes 3, 35, 67). The state pointer is the caller's whole block:
// mode word at 0, predicted value (16-bit) at 2, step index (8-bit) at 4.
#pragma once

#include <cstdint>

namespace vx::voice {

void ADPCM_Reset(uint8_t *state);

// Builds the whole frame (header, length, payload) into frame; n is 1 to 481.
void ADPCM_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t mode, int16_t n);

// Decodes a frame whose length the interface has accepted; writes the samples and their count.
void ADPCM_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples, int16_t mode, int16_t *count);

}  // namespace vx::voice
