// The QV_VOICE_* exports. Mode, selector and sample-count arguments are 16-bit values in a full
// argument slot: the definitions take int and keep the low 16 bits themselves, since a compiler
// may otherwise rely on the caller having extended a short argument. For that reason this file
// does not see the public prototypes, whose parameters are int16_t.
#include <cstdint>

#include "vx_avi/vx_avi_export.h"
#include "voice/voice_api.h"

namespace {

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

int16_t low16(int v) { return static_cast<int16_t>(v); }

}  // namespace

extern "C" {

VX_AVI_API int32_t VX_AVI_CALL QV_VOICE_GetVersion(char *text) { return vx::voice::Voice_GetVersion(text); }

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncReset(void *state, int mode) {
  return vx::voice::Voice_EncReset(bytes(state), low16(mode));
}

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecReset(void *state, int mode) {
  return vx::voice::Voice_DecReset(bytes(state), low16(mode));
}

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncodeFrame(void *state, const int16_t *samples, void *frame,
                                                     int count) {
  return vx::voice::Voice_EncodeFrame(bytes(state), samples, bytes(frame), low16(count));
}

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecodeFrame(void *state, void *frame, int16_t *samples,
                                                     int16_t *count) {
  return vx::voice::Voice_DecodeFrame(bytes(state), bytes(frame), samples, count);
}

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeReset(void *state, int selector) {
  return vx::voice::Voice_TransCodeReset(bytes(state), low16(selector));
}

VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeFrame(void *state, void *frame) {
  return vx::voice::Voice_TransCodeFrame(bytes(state), bytes(frame));
}

}  // extern "C"
