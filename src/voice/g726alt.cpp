// Placeholder until the engine lands.
#include "voice/g726alt.h"
namespace vx::voice {
void G726Alt_Reset(uint8_t *) {}
void G726Alt_EncodeFrame(uint8_t *, const int16_t *, uint8_t *frame, int16_t) { frame[0] = 0; frame[1] = 1; frame[2] = 0; frame[3] = 0; }
void G726Alt_DecodeFrame(uint8_t *, const uint8_t *, int16_t *) {}
}  // namespace vx::voice
