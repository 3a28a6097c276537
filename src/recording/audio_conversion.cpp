#include "recording/audio_conversion.h"

#include <cstring>

#include "common/byte_order.h"
#include "voice/g711.h"
#include "voice/voice_api.h"

namespace vx::recording {

namespace {

// The fixed-size kinds go through the voice interface as frames of these lengths.
struct FrameKind {
  uint32_t payload_bytes;
  uint8_t length_words;  // the frame's length byte: payload bytes / 2
  int32_t pcm_bytes;
};

constexpr FrameKind kG726Kind = {120, 60, 960};  // VOICE_MODE_G726_16: 2-bit codes -> 480 samples
constexpr FrameKind kImaKind = {164, 82, 642};   // VOICE_MODE_IMA: block header + 160 code bytes -> 321 samples

constexpr uint32_t kLargestFramePayload = 164;

// The recording path is a client of the voice interface: the payload goes into a frame of the
// call's own, header word 0x0100, and is decoded like any caller's frame.
int32_t decode_frame(uint8_t *state, const FrameKind &kind, const uint8_t *payload, uint32_t length,
                     int32_t capacity, uint8_t *pcm) {
  // Never write past the caller's capacity, and refuse before the decoder state moves on.
  if (length != kind.payload_bytes || capacity < kind.pcm_bytes) return 0;
  uint8_t frame[4 + kLargestFramePayload];
  store_le16(frame, VOICE_FRAME_TYPE_VOICE);
  frame[2] = kind.length_words;
  frame[3] = 0;
  std::memcpy(frame + 4, payload, kind.payload_bytes);
  int16_t samples[VOICE_MAX_SAMPLES];
  int16_t decoded = 0;
  if (voice::Voice_DecodeFrame(state, frame, samples, &decoded) != VOICE_OK) return 0;
  for (int i = 0; i < decoded; ++i) store_le16(pcm + 2 * i, static_cast<uint16_t>(samples[i]));
  return 2 * decoded;
}

// G.711 keeps no state and a packet may hold an odd number of codes, which a frame (counted in
// 16-bit words) cannot carry: the codes go to the engine's expansion directly, one sample each.
int32_t decode_g711(bool alaw, const uint8_t *payload, uint32_t length, int32_t capacity, uint8_t *pcm) {
  const auto n = static_cast<int32_t>(length);
  if (length == 0 || length > kMaxG711PayloadBytes || capacity < 2 * n) return 0;
  int16_t codes[kMaxG711PayloadBytes];
  int16_t samples[kMaxG711PayloadBytes];
  for (int32_t i = 0; i < n; ++i) codes[i] = payload[i];
  if (alaw) {
    voice::G711_AlawToLinear(codes, samples, n);
  } else {
    voice::G711_UlawToLinear(codes, samples, n);
  }
  for (int32_t i = 0; i < n; ++i) store_le16(pcm + 2 * i, static_cast<uint16_t>(samples[i]));
  return 2 * n;
}

}  // namespace

void audio_decoders_reset(AudioDecoders *decoders) {
  voice::Voice_DecReset(decoders->ima, VOICE_MODE_IMA);
  voice::Voice_DecReset(decoders->g726, VOICE_MODE_G726_16);
}

AudioKind audio_kind_for_payload(uint32_t payload_length, uint8_t audio_coding) {
  if (payload_length == kG726Kind.payload_bytes) return AUDIO_KIND_G726_16;
  if (payload_length == kImaKind.payload_bytes) return AUDIO_KIND_IMA;
  if (payload_length == 0 || payload_length > kMaxG711PayloadBytes) return AUDIO_KIND_NONE;
  if (audio_coding == 1) return AUDIO_KIND_PCMA;
  if (audio_coding == 2) return AUDIO_KIND_PCMU;
  return AUDIO_KIND_NONE;
}

int32_t ConvertAudioPacket(AudioDecoders *decoders, const uint8_t *payload, uint32_t length, int32_t *count,
                           uint8_t *pcm, int32_t kind) {
  if (count == nullptr) return 0;
  const int32_t capacity = *count;
  *count = 0;
  if (decoders == nullptr || payload == nullptr || pcm == nullptr || capacity < kAudioMinCapacity) return 0;
  switch (kind) {
    case AUDIO_KIND_G726_16: *count = decode_frame(decoders->g726, kG726Kind, payload, length, capacity, pcm); break;
    case AUDIO_KIND_IMA: *count = decode_frame(decoders->ima, kImaKind, payload, length, capacity, pcm); break;
    case AUDIO_KIND_PCMA: *count = decode_g711(true, payload, length, capacity, pcm); break;
    case AUDIO_KIND_PCMU: *count = decode_g711(false, payload, length, capacity, pcm); break;
    default: break;
  }
  return 0;
}

}  // namespace vx::recording
