// The voice codec interface behind the QV_VOICE_* exports: argument and frame validation,
// dispatch by mode to the engines, frame assembly. Same results as the exports; the exports only
// narrow their 16-bit arguments. This header stays free of the public prototypes so that the
// export definitions (which take full-width arguments) can include it.
#pragma once

#include <cstdint>

namespace vx::voice {

int32_t Voice_GetVersion(char *text);
uint32_t Voice_EncReset(uint8_t *state, int16_t mode);
uint32_t Voice_DecReset(uint8_t *state, int16_t mode);
uint32_t Voice_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n);
uint32_t Voice_DecodeFrame(uint8_t *state, uint8_t *frame, int16_t *samples, int16_t *count);
uint32_t Voice_TransCodeReset(uint8_t *state, int16_t selector);
uint32_t Voice_TransCodeFrame(uint8_t *state, uint8_t *frame);

}  // namespace vx::voice
