// Placeholder until the engine lands.
#include "voice/adpcm.h"
namespace vx::voice {
void ADPCM_Reset(uint8_t *) {}
void ADPCM_EncodeFrame(uint8_t *, const int16_t *, uint8_t *frame, int16_t, int16_t) { frame[0] = 0; frame[1] = 1; frame[2] = 0; frame[3] = 0; }
void ADPCM_DecodeFrame(uint8_t *, const uint8_t *, int16_t *, int16_t, int16_t *count) { *count = 0; }
}  // namespace vx::voice
