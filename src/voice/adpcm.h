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

// Encodes n samples into (n + 1) / 2 code bytes, first code of a pair in the high nibble; an odd n
// ends with a byte holding the last code in its low nibble. Carries the block's predicted value
// and step index on. n <= 0 writes nothing but the unchanged state.
void ADPCM_EncodeSamples(const int16_t *samples, uint8_t *codeBytes, int n, uint8_t *state);

// Decodes n codes, high nibble first, into n samples, carrying the block's state on.
void ADPCM_DecodeSamples(const uint8_t *codeBytes, int16_t *samples, int n, uint8_t *state);

// Exchanges the two nibbles of each of count bytes; count <= 0 does nothing.
void ADPCM_SwapNibbles(uint8_t *bytes, int count);

// Writes header word 0x0100, the length L (modulo 256, as a 16-bit word) and L payload words.
void ADPCM_BuildFrame(const uint8_t *words, uint8_t *frame, int L);

}  // namespace vx::voice
