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

// The frame operations in their parts. Codes are one byte each, 0 to 3.
// Codes n samples, one code per sample, and advances the state over all of them.
void G726Alt_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *codes);
// Writes header 0x0100, length floor(n / 8) and that many payload words (8 codes per word, the
// first code in bits 15-14); the codes of the last n mod 8 samples are left out.
void G726Alt_PackCodes(const uint8_t *codes, uint8_t *frame, int16_t n);
// Reads the 8L codes of a frame, L = its length byte (byte 3 is not read).
void G726Alt_UnpackCodes(const uint8_t *frame, uint8_t *codes);
// Decodes count codes (only their low two bits count) into count samples.
void G726Alt_DecodeSamples(uint8_t *state, const uint8_t *codes, int16_t count, int16_t *samples);

}  // namespace vx::voice
