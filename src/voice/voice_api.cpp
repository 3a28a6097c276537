#include "voice/voice_api.h"

#include <cstring>

#include "vx_avi/voice.h"
#include "voice/adpcm.h"
#include "voice/g711.h"
#include "voice/g726.h"
#include "voice/g726alt.h"
#include "voice/voice_frame.h"

namespace vx::voice {

namespace {

constexpr char kVersionText[] = "QV_VOICE_VERSION=Qv7734_VOICELIB_V1.0.0.0";
static_assert(sizeof(kVersionText) == VOICE_VERSION_TEXT_SIZE);

// Decoders accept only frames of 80, 160, ..., 480 samples (10 to 60 ms), except in the ADPCM modes.
constexpr int kSamplesPerFrameStep = 80;

// The most payload words a frame's length byte can count.
constexpr int kMaxFrameLengthWords = 255;

enum class Engine { None, G711, Adpcm, G726, G726Alt };

struct ModeInfo {
  Engine engine;
  int bits;  // bits per code of the G.726 modes
  bool msb_first;  // G.726 payload repacked most significant bit first
};

constexpr ModeInfo mode_info(int16_t mode) {
  switch (mode) {
    case VOICE_MODE_PCMA:
    case VOICE_MODE_PCMU:
    case VOICE_MODE_PCMA_ALT:
    case VOICE_MODE_PCMU_ALT:
      return {Engine::G711, 8, false};
    case VOICE_MODE_DVI4:
    case VOICE_MODE_IMA:
    case VOICE_MODE_DVI4_ALT:
      return {Engine::Adpcm, 4, false};
    case VOICE_MODE_G726_16:
    case VOICE_MODE_G726_24:
    case VOICE_MODE_G726_32:
    case VOICE_MODE_G726_40:
      return {Engine::G726, mode - VOICE_MODE_G726_16 + 2, false};
    case VOICE_MODE_G726_16_MSB:
    case VOICE_MODE_G726_24_MSB:
    case VOICE_MODE_G726_32_MSB:
    case VOICE_MODE_G726_40_MSB:
      return {Engine::G726, mode - VOICE_MODE_G726_16_MSB + 2, true};
    case VOICE_MODE_G726_16_ALT:
      return {Engine::G726Alt, 2, false};
    default:
      return {Engine::None, 0, false};
  }
}

// Resets the engine of a known mode; returns false (touching nothing) for any other value.
bool reset_engine(uint8_t *state, int16_t mode) {
  const ModeInfo info = mode_info(mode);
  switch (info.engine) {
    case Engine::G711: return true;
    case Engine::Adpcm: ADPCM_Reset(state); return true;
    case Engine::G726: G726_Reset(state, info.bits); return true;
    case Engine::G726Alt: G726Alt_Reset(state); return true;
    case Engine::None: break;
  }
  return false;
}

// The sample count a frame of length words yields, or -1 when the decoder refuses that length.
// The ADPCM decoder reports its count itself; this gives what it will report.
constexpr int decoded_samples(int16_t mode, const ModeInfo &info, int length) {
  int samples = 0;
  switch (info.engine) {
    case Engine::G711: samples = 2 * length; break;
    case Engine::G726:
    case Engine::G726Alt: samples = 16 * length / info.bits; break;
    case Engine::Adpcm:
      if (mode == VOICE_MODE_DVI4_ALT) return 4 * length <= VOICE_MAX_SAMPLES ? 4 * length : -1;
      // A block header needs two words; a one-word frame has none to take the step index from.
      if (length < 2 || 4 * length - 7 > VOICE_MAX_SAMPLES) return -1;
      return mode == VOICE_MODE_IMA ? 4 * length - 7 : 4 * length - 8;
    case Engine::None: return -1;
  }
  if (samples > VOICE_MAX_SAMPLES || samples % kSamplesPerFrameStep != 0) return -1;
  return samples;
}

}  // namespace

int32_t Voice_GetVersion(char *text) {
  if (text == nullptr) return -1;
  std::memcpy(text, kVersionText, sizeof(kVersionText));
  return 0;
}

uint32_t Voice_EncReset(uint8_t *state, int16_t mode) {
  if (state == nullptr) return VOICE_ERR_NULL_STATE;
  const uint32_t result = reset_engine(state, mode) ? VOICE_OK : VOICE_ERR_ENC_MODE;
  // Stored also when rejected, so that later frame calls on the block fail with the mode error.
  store_state_mode(state, mode);
  return result;
}

uint32_t Voice_DecReset(uint8_t *state, int16_t mode) {
  if (state == nullptr) return VOICE_ERR_NULL_STATE;
  const uint32_t result = reset_engine(state, mode) ? VOICE_OK : VOICE_ERR_DEC_MODE;
  store_state_mode(state, mode);
  return result;
}

uint32_t Voice_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n) {
  if (state == nullptr) return VOICE_ERR_NULL_STATE;
  if (samples == nullptr) return VOICE_ERR_NULL_INPUT;
  if (frame == nullptr) return VOICE_ERR_NULL_OUTPUT;
  if (n > VOICE_MAX_SAMPLES || n <= 0) return VOICE_ERR_ENC_SAMPLE_COUNT;
  const int16_t mode = state_mode(state);
  const ModeInfo info = mode_info(mode);

  // The caller's frame is written once, at the end, over exactly the bytes of the new frame.
  uint8_t scratch[kScratchFrameBytes];
  switch (info.engine) {
    case Engine::G711: G711_EncodeFrame(state, samples, scratch, mode, n); break;
    case Engine::Adpcm: ADPCM_EncodeFrame(state, samples, scratch, mode, n); break;
    case Engine::G726: {
      const int b = info.bits;
      // A block whose engine codes at another width than its mode was never reset for it.
      if (G726_CodeWidth(state) != b) return VOICE_ERR_ENC_MODE;
      const int length = n * b / 16;
      // The engine packs codes into these bytes; the last word may be only partly filled.
      std::memset(frame_payload(scratch), 0, static_cast<size_t>((n * b + 7) / 8));
      G726_EncodeSamples(state, samples, n, frame_payload(scratch));
      store_frame_start(scratch, length);
      // A payload that cannot be repacked (a partial 3- or 5-bit code at its end) goes out
      // least significant bit first.
      if (info.msb_first) {
        (void)G726_ReorderToMsbFirst(frame_payload(scratch), b, static_cast<int16_t>(2 * length));
      }
      break;
    }
    case Engine::G726Alt: G726Alt_EncodeFrame(state, samples, scratch, n); break;
    case Engine::None: return VOICE_ERR_ENC_MODE;
  }
  std::memcpy(frame, scratch, static_cast<size_t>(frame_bytes(scratch)));
  return VOICE_OK;
}

uint32_t Voice_DecodeFrame(uint8_t *state, uint8_t *frame, int16_t *samples, int16_t *count) {
  if (state == nullptr) return VOICE_ERR_NULL_STATE;
  if (frame == nullptr) return VOICE_ERR_NULL_INPUT;
  if (samples == nullptr || count == nullptr) return VOICE_ERR_NULL_OUTPUT;
  *count = 0;
  if ((frame_header(frame) & VOICE_FRAME_TYPE_MASK) != VOICE_FRAME_TYPE_VOICE) return VOICE_ERR_DEC_FRAME_TYPE;
  const int length = frame_length(frame);
  // Frame faults come before a mode fault.
  if (length == 0) return VOICE_ERR_DEC_FRAME_LENGTH;
  const int16_t mode = state_mode(state);
  const ModeInfo info = mode_info(mode);
  if (info.engine == Engine::None) return VOICE_ERR_DEC_MODE;
  const int n = decoded_samples(mode, info, length);
  if (n < 0) return VOICE_ERR_DEC_FRAME_LENGTH;
  // The engine decodes as many codes as its own width gives: in a block that was never reset for
  // its mode that could be more than 481 samples.
  if (info.engine == Engine::G726 && G726_CodeWidth(state) != info.bits) return VOICE_ERR_DEC_MODE;

  switch (info.engine) {
    case Engine::G711:
      *count = static_cast<int16_t>(n);
      G711_DecodeFrame(state, frame, samples, mode);
      break;
    case Engine::Adpcm: ADPCM_DecodeFrame(state, frame, samples, mode, count); break;
    case Engine::G726: {
      *count = static_cast<int16_t>(n);
      const auto bytes = static_cast<int16_t>(2 * length);
      if (!info.msb_first) {
        G726_DecodeSamples(state, frame_payload(frame), bytes, samples);
        break;
      }
      // Repacked on a copy of the call's own: the caller's frame is read, never rewritten, so
      // that the same frame decodes the same way every time.
      uint8_t payload[2 * kMaxFrameLengthWords];
      std::memcpy(payload, frame_payload(frame), static_cast<size_t>(bytes));
      (void)G726_ReorderToLsbFirst(payload, info.bits, bytes);
      G726_DecodeSamples(state, payload, bytes, samples);
      break;
    }
    case Engine::G726Alt:
      *count = static_cast<int16_t>(n);
      G726Alt_DecodeFrame(state, frame, samples);
      break;
    case Engine::None: break;
  }
  return VOICE_OK;
}

uint32_t Voice_TransCodeReset(uint8_t *state, int16_t selector) {
  if (state == nullptr) return VOICE_ERR_TRANSCODE_NULL_STATE;
  if (selector < VOICE_TRANSCODE_PCMA || selector > VOICE_TRANSCODE_G726_16) return VOICE_ERR_TRANSCODE_KIND;
  const int kind = selector - (VOICE_TRANSCODE_PCMA - 1);
  // Decoder of the alternative format, encoder of its standard counterpart (and the kind).
  Voice_DecReset(state + VOICE_TRANSCODE_DECODER_OFFSET, static_cast<int16_t>(64 + kind));
  Voice_EncReset(state, static_cast<int16_t>(kind));
  return VOICE_OK;
}

uint32_t Voice_TransCodeFrame(uint8_t *state, uint8_t *frame) {
  if (state == nullptr) return VOICE_ERR_TRANSCODE_NULL_STATE;
  if (frame == nullptr) return VOICE_ERR_NULL_INPUT;
  const int16_t kind = state_mode(state);
  switch (kind) {
    case VOICE_MODE_PCMA:
    case VOICE_MODE_PCMU: {
      // The two payload byte orders differ only by the exchange of each word's bytes.
      uint8_t *payload = frame_payload(frame);
      const int length = frame_length(frame);
      for (int i = 0; i < 2 * length; i += 2) {
        const uint8_t first = payload[i];
        payload[i] = payload[i + 1];
        payload[i + 1] = first;
      }
      return VOICE_OK;
    }
    case VOICE_MODE_DVI4:
    case VOICE_MODE_G726_16: {
      // Only a block reset by QV_VOICE_TransCodeReset pairs the kind with the decoder of its
      // alternative format. Any other decoder mode (a block never reset, or overwritten) would
      // reach past the block's 2100 bytes or grow the frame by more than two words.
      uint8_t *decoder = state + VOICE_TRANSCODE_DECODER_OFFSET;
      if (state_mode(decoder) != kind + 64) return VOICE_ERR_TRANSCODE_KIND;
      // A failed decode leaves the count at 0, which the encoder refuses: the frame stays.
      int16_t samples[VOICE_MAX_SAMPLES + 1];
      int16_t count = 0;
      (void)Voice_DecodeFrame(decoder, frame, samples, &count);
      (void)Voice_EncodeFrame(state, samples, frame, count);
      return VOICE_OK;
    }
    default:
      return VOICE_ERR_TRANSCODE_KIND;
  }
}

}  // namespace vx::voice
