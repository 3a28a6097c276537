/*
 * VX_AVI recording interface: a camera or recorder stream (marker records and packets with a
 * 28-byte header carrying H.264 video or G.711 / G.726 / IMA ADPCM audio) becomes an AVI file.
 *
 * Calling order: AVI_API_Open, any number of AVI_API_Write, one AVI_API_Close. The library keeps
 * process-wide state (the writer's last error, the audio decoders), so only one recording may be
 * fed at a time, from one thread.
 */
#ifndef VX_AVI_RECORDING_H
#define VX_AVI_RECORDING_H

#include <stdint.h>

#include "vx_avi_export.h"

VX_AVI_EXTERN_C_BEGIN

/* Opaque recording handle. */
typedef struct AviRecording AviRecording;

/*
 * Creates (or empties) the AVI file at path and reserves its 2048-byte header area.
 * reserved: ignored. value: kept with the recording, never read by the library.
 * Returns the handle, or NULL when the file cannot be created or memory is short.
 */
VX_AVI_API AviRecording *VX_AVI_CALL AVI_API_Open(const char *path, int32_t reserved, int32_t value);

/*
 * Appends length bytes of the stream (any split; copied before return) and writes every packet
 * they complete. Failures are not passed on: the writer's last error keeps their cause.
 * Returns 0 in every case; a NULL handle, or NULL data with a positive length, is refused.
 */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Write(AviRecording *recording, const void *data, int32_t length);

/* Reading recordings is not supported: returns -1. */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Read(void);

/*
 * Measures the frame rate from the video time stamps, writes the index and the header, sets the
 * file size, closes the file and frees the handle. Bytes still held are dropped.
 * It also sends one summary line for the debugger, "framecount = N,starttime = T0,stoptime = T1,
 * fps = F,[A][D]\n": on Windows through OutputDebugStringA; elsewhere to standard error, and only
 * when the environment variable VX_AVI_DEBUG is set to a non-empty value (otherwise nothing).
 * Returns -1 in every case.
 */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Close(AviRecording *recording);

VX_AVI_EXTERN_C_END

#endif
