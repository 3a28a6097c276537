/*
 * VX_AVI recording interface: a camera or recorder stream (marker records and packets with a
 * 28-byte header carrying H.264 video or G.711 / G.726 / IMA ADPCM audio) becomes an AVI file.
 *
 * Calling order: AVI_API_Open, any number of AVI_API_Write, one AVI_API_Close.
 *
 * Threads: recordings on distinct handles share nothing (each has its own audio decoders, reset
 * at its open, and the writer's last error is kept per thread), so they may be fed at the same
 * time from distinct threads, and each file is what the same stream recorded alone gives. One
 * handle must not be used from two threads at the same time: the caller serialises the calls on
 * a handle (the library takes no locks).
 */
#ifndef VX_AVI_RECORDING_H
#define VX_AVI_RECORDING_H

#include <stdint.h>

#include "vx_avi_export.h"

VX_AVI_EXTERN_C_BEGIN

/* Opaque recording handle. */
typedef struct AviRecording AviRecording;

/*
 * Creates (or empties) the AVI file at path and writes the header of an empty recording into
 * its 2048-byte header area. reserved: ignored. value: kept with the recording, never read by
 * the library. Returns the handle, or NULL when the file cannot be created, its header area
 * cannot be written (a file this call created is then removed) or memory is short.
 */
VX_AVI_API AviRecording *VX_AVI_CALL AVI_API_Open(const char *path, int32_t reserved, int32_t value);

/*
 * Appends length bytes of the stream (any split and any size; what is kept is copied before
 * return) and writes every packet they complete; the file depends on the stream's bytes alone.
 * Bytes that are no record are passed over to the next record, with one report per span on
 * standard output; a packet larger than the 2 MiB buffer is dropped alone (the 394 report).
 * The header is rewritten while recording (at least once per second of video, 25 frames or
 * 4 MiB), so that a file never closed is an AVI file of the chunks before the last rewrite.
 * Failures are not passed on: the writer's last error keeps their cause. Once a chunk was
 * refused for the 2,000,000,000-byte limit, every later one is.
 * Returns 0 in every case; a NULL handle, or NULL data with a positive length, is refused.
 */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Write(AviRecording *recording, const void *data, int32_t length);

/* Reading recordings is not supported: returns -1. */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Read(void);

/*
 * Measures the frame rate from the video time stamps, writes the index and the header (picture
 * size from the first H.264 sequence parameter set, 1920 x 1080 without one), sets the file size,
 * closes the file and frees the handle. Bytes still held are dropped.
 * It also sends one summary line for the debugger, "framecount = N,starttime = T0,stoptime = T1,
 * fps = F,[A][D]\n": on Windows through OutputDebugStringA; elsewhere to standard error, and only
 * when the environment variable VX_AVI_DEBUG is set to a non-empty value (otherwise nothing).
 * Returns -1 in every case.
 */
VX_AVI_API int32_t VX_AVI_CALL AVI_API_Close(AviRecording *recording);

VX_AVI_EXTERN_C_END

#endif
