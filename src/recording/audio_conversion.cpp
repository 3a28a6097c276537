#include "recording/audio_conversion.h"

#include <cstring>

#include "common/byte_order.h"
#include "voice/voice_api.h"
#include "vx_avi/voice.h"

namespace vx::recording {

namespace {

constexpr uint32_t kLargestPayload = 320;

// The library's own decoder states, one per kind, shared by every recording in the process. The
// G.726 state adapts from packet to packet and carries on into the next recording.
uint8_t g_decoder_states[stream::kAudioKindCount][VOICE_CODEC_STATE_SIZE];
bool g_decoders_reset = false;

void reset_decoders_once() {
  if (g_decoders_reset) return;
  voice::Voice_DecReset(g_decoder_states[AUDIO_KIND_IMA], VOICE_MODE_IMA);
  voice::Voice_DecReset(g_decoder_states[AUDIO_KIND_G726_16], VOICE_MODE_G726_16);
  voice::Voice_DecReset(g_decoder_states[AUDIO_KIND_PCMA], VOICE_MODE_PCMA);
  voice::Voice_DecReset(g_decoder_states[AUDIO_KIND_PCMU], VOICE_MODE_PCMU);
  g_decoders_reset = true;
}

}  // namespace

int32_t ConvertAudioPacket(const uint8_t *payload, int32_t *count, uint8_t *pcm, int32_t kind) {
  reset_decoders_once();
  if (count == nullptr) return 0;
  const int32_t capacity = *count;
  *count = 0;
  if (payload == nullptr || pcm == nullptr || capacity < kAudioMinCapacity) return 0;
  if (kind < AUDIO_KIND_G726_16 || kind > AUDIO_KIND_PCMA) return 0;

  // Each kind decodes on a state reset to the mode of the same name.
  const stream::AudioKindInfo &info = stream::kAudioKinds[kind];
  static_assert(stream::kAudioKinds[stream::AUDIO_KIND_IMA].samples * 2 == kAudioMinCapacity);
  // 642 bytes hold the IMA output but not G.726's 960: never write past the caller's capacity,
  // and refuse before the decoder state moves on.
  if (capacity < 2 * info.samples) return 0;
  // The recording path is a client of the voice interface: the payload goes into a frame of the
  // call's own, header word 0x0100, and is decoded like any caller's frame.
  uint8_t frame[4 + kLargestPayload];
  static_assert([] {
    for (const stream::AudioKindInfo &k : stream::kAudioKinds)
      if (k.payload_bytes > kLargestPayload) return false;
    return true;
  }());
  const uint32_t payload_bytes = info.payload_bytes;
  store_le16(frame, VOICE_FRAME_TYPE_VOICE);
  frame[2] = static_cast<uint8_t>(payload_bytes / 2);  // the frame's length byte counts words
  frame[3] = 0;
  std::memcpy(frame + 4, payload, static_cast<size_t>(payload_bytes));

  int16_t samples[VOICE_MAX_SAMPLES];
  int16_t decoded = 0;
  if (voice::Voice_DecodeFrame(g_decoder_states[kind], frame, samples, &decoded) != VOICE_OK) return 0;
  for (int i = 0; i < decoded; ++i) store_le16(pcm + 2 * i, static_cast<uint16_t>(samples[i]));
  *count = 2 * decoded;
  return 0;
}

}  // namespace vx::recording
