// Placeholder until the engine lands.
#include "voice/g726.h"
namespace vx::voice {
void G726_Reset(uint8_t *, int) {}
int G726_EncodeSample(uint8_t *, int16_t) { return 0; }
int16_t G726_DecodeSample(uint8_t *, int) { return 0; }
void G726_EncodeSamples(uint8_t *, const int16_t *, int16_t, uint8_t *) {}
void G726_DecodeSamples(uint8_t *, const uint8_t *, int16_t, int16_t *) {}
int G726_ReorderToMsbFirst(uint8_t *, int, int16_t) { return -1; }
int G726_ReorderToLsbFirst(uint8_t *, int, int16_t) { return -1; }
}  // namespace vx::voice
