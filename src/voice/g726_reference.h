// Plain references of the two ADPCM engines, for tests and fuzz targets only (not part of the
// library): one scalar function per block of ITU-T G.726, on the same caller blocks as the fast
// engines (voice/g726.h, voice/g726alt.h), with the same operations and results. The fast
// engines are checked against them, whole block included, after every call.
#pragma once

#include <cstdint>

namespace vx::voice::reference {

// G.726 (modes 4 to 7 and 36 to 39); the block is the caller's 108 bytes, mode word at 0.
void G726_Reset(uint8_t *state, int b);
int G726_EncodeSample(uint8_t *state, int16_t sample);
int16_t G726_DecodeSample(uint8_t *state, int code);
void G726_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *bytes);
void G726_DecodeSamples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples);
int G726_ReorderToMsbFirst(uint8_t *bytes, int b, int16_t byte_count);
int G726_ReorderToLsbFirst(uint8_t *bytes, int b, int16_t byte_count);

// The alternative 16 kbit/s engine (mode 68); the block is the caller's 52 bytes.
void G726Alt_Reset(uint8_t *state);
void G726Alt_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n);
void G726Alt_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples);
void G726Alt_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *codes);
void G726Alt_DecodeSamples(uint8_t *state, const uint8_t *codes, int16_t count, int16_t *samples);

}  // namespace vx::voice::reference
