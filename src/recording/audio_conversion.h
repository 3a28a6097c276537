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

// Bytes of the largest PCM output of the fixed-size kinds (321 samples); a smaller capacity
// produces nothing.
constexpr int32_t kAudioMinCapacity = 642;

// A PCM buffer of this many bytes takes the output of any packet of a known kind.
constexpr int32_t kAudioPcmCapacity = 1024;
static_assert(kAudioPcmCapacity >= 2 * static_cast<int32_t>(stream::kMaxG711PayloadBytes) &&
              kAudioPcmCapacity >= 2 * stream::kAudioKinds[stream::AUDIO_KIND_G726_16].samples &&
              kAudioPcmCapacity >= 2 * stream::kAudioKinds[stream::AUDIO_KIND_IMA].samples);

// The decoder states of one recording, for the kinds whose decoder keeps state between packets.
// Reset when the recording is opened, so that its audio depends on its own packets alone.
struct AudioDecoders {
  uint8_t g726[VOICE_CODEC_STATE_SIZE];
  uint8_t ima[VOICE_CODEC_STATE_SIZE];
};

void ResetAudioDecoders(AudioDecoders *decoders);

// Decodes the length-byte payload of one packet of the given kind into pcm, on the recording's
// decoders. count holds the capacity of pcm in bytes on entry and the number of PCM bytes written
// on return (0 when nothing was decoded, or when length does not fit the kind). Returns 0.
int32_t ConvertAudioPacket(AudioDecoders *decoders, const uint8_t *payload, uint32_t length, int32_t *count,
                           uint8_t *pcm, int32_t kind);

}  // namespace vx::recording
