#include "recording/audio_conversion.h"

#include <cstring>

#include "common/byte_order.h"
#include "voice/g711.h"
#include "voice/voice_api.h"

namespace vx::recording {

namespace {

constexpr uint32_t kLargestFramePayload = 164;
static_assert(stream::kAudioKinds[stream::AUDIO_KIND_IMA].samples * 2 == kAudioMinCapacity);
static_assert(stream::kAudioKinds[stream::AUDIO_KIND_G726_16].payload_bytes <= kLargestFramePayload &&
              stream::kAudioKinds[stream::AUDIO_KIND_IMA].payload_bytes <= kLargestFramePayload);

// The fixed-size kinds (G.726, IMA) go through the voice interface: the payload goes into a frame
// of the call's own, header word 0x0100, and is decoded like any caller's frame, on the state of
// the recording reset to the mode of the same name.
int32_t decode_frame(uint8_t *state, const stream::AudioKindInfo &kind, const uint8_t *payload, uint32_t length,
                     int32_t capacity, uint8_t *pcm) {
  // Never write past the caller's capacity (642 bytes hold the IMA output but not G.726's 960),
  // and refuse before the decoder state moves on.
  if (length != kind.payload_bytes || capacity < 2 * kind.samples) return 0;
  uint8_t frame[4 + kLargestFramePayload];
  store_le16(frame, VOICE_FRAME_TYPE_VOICE);
  frame[2] = static_cast<uint8_t>(kind.payload_bytes / 2);  // the frame's length byte counts words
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
  if (length == 0 || length > stream::kMaxG711PayloadBytes || capacity < 2 * n) return 0;
  int16_t codes[stream::kMaxG711PayloadBytes];
  int16_t samples[stream::kMaxG711PayloadBytes];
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

void ResetAudioDecoders(AudioDecoders *decoders) {
  voice::Voice_DecReset(decoders->ima, VOICE_MODE_IMA);
  voice::Voice_DecReset(decoders->g726, VOICE_MODE_G726_16);
}

int32_t ConvertAudioPacket(AudioDecoders *decoders, const uint8_t *payload, uint32_t length, int32_t *count,
                           uint8_t *pcm, int32_t kind) {
  if (count == nullptr) return 0;
  const int32_t capacity = *count;
  *count = 0;
  if (decoders == nullptr || payload == nullptr || pcm == nullptr || capacity < kAudioMinCapacity) return 0;
  switch (kind) {
    case AUDIO_KIND_G726_16:
      *count = decode_frame(decoders->g726, stream::kAudioKinds[kind], payload, length, capacity, pcm);
      break;
    case AUDIO_KIND_IMA:
      *count = decode_frame(decoders->ima, stream::kAudioKinds[kind], payload, length, capacity, pcm);
      break;
    case AUDIO_KIND_PCMA: *count = decode_g711(true, payload, length, capacity, pcm); break;
    case AUDIO_KIND_PCMU: *count = decode_g711(false, payload, length, capacity, pcm); break;
    default: break;
  }
  return 0;
}

}  // namespace vx::recording
