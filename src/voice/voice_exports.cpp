// Placeholder exports until the voice codec interface lands.
#include <cstdint>
#include "vx_avi/vx_avi_export.h"
extern "C" {
VX_AVI_API int32_t VX_AVI_CALL QV_VOICE_GetVersion(char *) { return -1; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncReset(void *, int) { return 0xA1220101u; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecReset(void *, int) { return 0xA1220101u; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncodeFrame(void *, const int16_t *, void *, int) { return 0xA1220101u; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecodeFrame(void *, void *, int16_t *, int16_t *) { return 0xA1220101u; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeReset(void *, int) { return 0xA1221001u; }
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeFrame(void *, void *) { return 0xA1221001u; }
}
