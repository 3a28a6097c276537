/*
 * QV_VOICE codec library: G.711 (A-law, mu-law, two byte orders), G.726 (16/24/32/40 kbit/s, two
 * code packings), DVI4 and IMA ADPCM, an alternative 16 kbit/s ADPCM, and four transcoders.
 *
 * Samples are signed 16-bit linear PCM at 8000 Hz, mono. All state lives in blocks the caller
 * allocates (any alignment): VOICE_CODEC_STATE_SIZE bytes for a codec, VOICE_TRANSCODE_STATE_SIZE
 * for a transcoder. A block is reset for a mode, then used for one direction only. The library
 * allocates nothing; calls on distinct blocks may run concurrently.
 *
 * A VoiceFrame is 4 + 2 * L bytes: header word 0x0100 (little-endian: 00 01), the payload length
 * L in 16-bit words (byte 2; byte 3 is 0 and ignored by decoders), then the payload.
 *
 * Mode, selector and sample-count arguments are 16-bit: only the low 16 bits of the argument slot
 * count. Every function but QV_VOICE_GetVersion returns 0 or one of the VOICE_ERR_* codes, and on
 * error leaves the caller's outputs as they were (QV_VOICE_DecodeFrame zeroes the count first).
 */
#ifndef VX_AVI_VOICE_H
#define VX_AVI_VOICE_H

#include <stdint.h>

#include "vx_avi_export.h"

VX_AVI_EXTERN_C_BEGIN

/* Codec modes. */
#define VOICE_MODE_PCMA          1  /* G.711 A-law, codes in stream order */
#define VOICE_MODE_PCMU          2  /* G.711 mu-law, codes in stream order */
#define VOICE_MODE_DVI4          3  /* DVI4 with 4-byte block header, high nibble first */
#define VOICE_MODE_G726_16       4  /* G.726, 2-bit codes, least significant bit first */
#define VOICE_MODE_G726_24       5  /* G.726, 3-bit codes */
#define VOICE_MODE_G726_32       6  /* G.726, 4-bit codes */
#define VOICE_MODE_G726_40       7  /* G.726, 5-bit codes */
#define VOICE_MODE_IMA           35 /* IMA ADPCM block: first sample raw + step index, low nibble first */
#define VOICE_MODE_G726_16_MSB   36 /* as 4, most significant bit first */
#define VOICE_MODE_G726_24_MSB   37
#define VOICE_MODE_G726_32_MSB   38
#define VOICE_MODE_G726_40_MSB   39
#define VOICE_MODE_PCMA_ALT      65 /* G.711 A-law, the two codes of each payload word exchanged */
#define VOICE_MODE_PCMU_ALT      66
#define VOICE_MODE_DVI4_ALT      67 /* DVI4 codes only, no block header; state carries across frames */
#define VOICE_MODE_G726_16_ALT   68 /* alternative 16 kbit/s ADPCM, 8 codes per payload word */

/* Transcoder selectors for QV_VOICE_TransCodeReset. */
#define VOICE_TRANSCODE_PCMA     97  /* mode 65 frames -> mode 1 */
#define VOICE_TRANSCODE_PCMU     98  /* mode 66 frames -> mode 2 */
#define VOICE_TRANSCODE_DVI4     99  /* mode 67 frames -> mode 3 (the frame grows by 2 words) */
#define VOICE_TRANSCODE_G726_16  100 /* mode 68 frames -> mode 4 (same length) */

#define VOICE_MAX_SAMPLES               481    /* most samples one call takes or gives */
#define VOICE_FRAME_TYPE_VOICE          0x0100 /* header word of every encoded frame */
#define VOICE_FRAME_TYPE_MASK           0x0300 /* header bits of the frame type; decoders take
                                                  any header whose type bits are 0x0100 */
#define VOICE_MAX_FRAME_BYTES           514    /* 4 + 2 * 255 */
#define VOICE_MAX_ENCODED_FRAME_BYTES   484    /* longest frame an encoder writes (G.711, 480 or
                                                  481 samples) */
#define VOICE_CODEC_STATE_SIZE          108    /* enough for any codec mode */
#define VOICE_TRANSCODE_DECODER_OFFSET  2048   /* decoder half of a transcoder block */
#define VOICE_TRANSCODE_STATE_SIZE      2100   /* enough for any selector */
#define VOICE_VERSION_TEXT_SIZE         42     /* version text and its terminating zero */

/* Status codes. */
#define VOICE_OK                        0x00000000u
#define VOICE_ERR_ENC_MODE              0xA1220001u
#define VOICE_ERR_ENC_SAMPLE_COUNT      0xA1220002u
#define VOICE_ERR_DEC_MODE              0xA1220011u
#define VOICE_ERR_DEC_FRAME_LENGTH      0xA1220012u
#define VOICE_ERR_DEC_FRAME_TYPE        0xA1220013u
#define VOICE_ERR_NULL_STATE            0xA1220101u
#define VOICE_ERR_NULL_INPUT            0xA1220102u
#define VOICE_ERR_NULL_OUTPUT           0xA1220103u
#define VOICE_ERR_TRANSCODE_NULL_STATE  0xA1221001u
#define VOICE_ERR_TRANSCODE_KIND        0xA1221002u

/* Copies the 41-character version text and a zero byte into text (>= 42 bytes).
 * Returns 0, or -1 when text is NULL. */
VX_AVI_API int32_t VX_AVI_CALL QV_VOICE_GetVersion(char *text);

/* Stores mode in the block and resets its engine for encoding. Returns 0, VOICE_ERR_NULL_STATE,
 * or VOICE_ERR_ENC_MODE (the mode is stored all the same, so later frames fail too). */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncReset(void *state, int16_t mode);

/* As QV_VOICE_EncReset, for decoding; an unknown mode gives VOICE_ERR_DEC_MODE. */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecReset(void *state, int16_t mode);

/* Encodes count (1 to 481) samples into one frame of 4 + 2 * L bytes (at most 484).
 * Samples whose codes do not fill a whole payload word are left out of the frame. */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_EncodeFrame(void *state, const int16_t *samples,
                                                    void *frame, int16_t count);

/* Decodes one frame into samples (room for 481) and stores their number in *count.
 * The frame is read only (in every mode). */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_DecodeFrame(void *state, void *frame, int16_t *samples,
                                                    int16_t *count);

/* Resets a transcoder block (VOICE_TRANSCODE_STATE_SIZE bytes) for selector 97 to 100.
 * Returns 0, VOICE_ERR_TRANSCODE_NULL_STATE or VOICE_ERR_TRANSCODE_KIND. */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeReset(void *state, int16_t selector);

/* Transcodes one frame in place; selector 99 needs room for 4 more bytes. Failures of the inner
 * decode or encode leave the frame as it was and still return 0. */
VX_AVI_API uint32_t VX_AVI_CALL QV_VOICE_TransCodeFrame(void *state, void *frame);

VX_AVI_EXTERN_C_END

#endif
