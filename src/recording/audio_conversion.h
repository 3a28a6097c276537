// Turning the payload of one camera audio packet into 16-bit PCM for the recording's audio track.
#pragma once

#include <cstdint>

#include "stream/stream_format.h"
#include "vx_avi/voice.h"

namespace vx::recording {

// The kinds of audio payload and how they are recognised belong to the stream format.
using stream::AUDIO_KIND_G726_16;
using stream::AUDIO_KIND_IMA;
using stream::AUDIO_KIND_NONE;
using stream::AUDIO_KIND_PCMA;
using stream::AUDIO_KIND_PCMU;
using stream::audio_kind_for_payload;
using stream::AudioKind;

// The voice decoder mode each kind decodes with (0 for AUDIO_KIND_NONE).
constexpr int16_t voice_mode_of(AudioKind kind) {
  switch (kind) {
    case stream::AUDIO_KIND_G726_16: return VOICE_MODE_G726_16;
    case stream::AUDIO_KIND_PCMU: return VOICE_MODE_PCMU;
    case stream::AUDIO_KIND_IMA: return VOICE_MODE_IMA;
    case stream::AUDIO_KIND_PCMA: return VOICE_MODE_PCMA;
    default: return 0;
  }
}

// Bytes of the largest PCM output of the fixed-size kinds (321 samples); a smaller capacity
// produces nothing.
constexpr int32_t kAudioMinCapacity = 642;

// The decoder states of one recording, for the kinds whose decoder keeps state between packets.
// Reset when the recording is opened, so that its audio depends on its own packets alone.
struct AudioDecoders {
  uint8_t g726[VOICE_CODEC_STATE_SIZE];
  uint8_t ima[VOICE_CODEC_STATE_SIZE];
};

void audio_decoders_reset(AudioDecoders *decoders);

// Decodes the length-byte payload of one packet of the given kind into pcm, on the recording's
// decoders. count holds the capacity of pcm in bytes on entry and the number of PCM bytes written
// on return (0 when nothing was decoded, or when length does not fit the kind). Returns 0.
int32_t ConvertAudioPacket(AudioDecoders *decoders, const uint8_t *payload, uint32_t length, int32_t *count,
                           uint8_t *pcm, int32_t kind);

}  // namespace vx::recording
