// Turning the payload of one camera audio packet into 16-bit PCM for the recording's audio track.
#pragma once

#include <cstdint>

#include "vx_avi/voice.h"

namespace vx::recording {

enum AudioKind : int32_t {
  AUDIO_KIND_NONE = 0,
  AUDIO_KIND_G726_16 = 1,  // 120-byte payload -> 480 samples
  AUDIO_KIND_PCMU = 2,     // 1 to 480 bytes (not 120 or 164), audio coding 2 -> one sample per byte
  AUDIO_KIND_IMA = 3,      // 164-byte payload -> 321 samples
  AUDIO_KIND_PCMA = 4,     // 1 to 480 bytes (not 120 or 164), audio coding 1 -> one sample per byte
};

// Bytes of the largest PCM output of the fixed-size kinds (321 samples); a smaller capacity
// produces nothing.
constexpr int32_t kAudioMinCapacity = 642;

// The most G.711 codes one packet may carry: 60 ms at 8000 Hz, as many samples as G.726 gives.
constexpr uint32_t kMaxG711PayloadBytes = 480;

// The decoder states of one recording, for the kinds whose decoder keeps state between packets.
// Reset when the recording is opened, so that its audio depends on its own packets alone.
struct AudioDecoders {
  uint8_t g726[VOICE_CODEC_STATE_SIZE];
  uint8_t ima[VOICE_CODEC_STATE_SIZE];
};

void audio_decoders_reset(AudioDecoders *decoders);

// The conversion kind of an audio payload, chosen by its length and the packet header's audio
// coding byte; AUDIO_KIND_NONE when it is none of the four.
AudioKind audio_kind_for_payload(uint32_t payload_length, uint8_t audio_coding);

// Decodes the length-byte payload of one packet of the given kind into pcm, on the recording's
// decoders. count holds the capacity of pcm in bytes on entry and the number of PCM bytes written
// on return (0 when nothing was decoded, or when length does not fit the kind). Returns 0.
int32_t ConvertAudioPacket(AudioDecoders *decoders, const uint8_t *payload, uint32_t length, int32_t *count,
                           uint8_t *pcm, int32_t kind);

}  // namespace vx::recording
