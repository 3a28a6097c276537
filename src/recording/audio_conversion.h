// Turning the payload of one camera audio packet into 16-bit PCM for the recording's audio track.
#pragma once

#include <cstdint>

#include "stream/stream_format.h"

namespace vx::recording {

// The kinds of audio payload and how they are recognised belong to the stream format.
using stream::AUDIO_KIND_G726_16;
using stream::AUDIO_KIND_IMA;
using stream::AUDIO_KIND_NONE;
using stream::AUDIO_KIND_PCMA;
using stream::AUDIO_KIND_PCMU;
using stream::audio_kind_for_payload;
using stream::AudioKind;

// Bytes of the largest PCM output (321 samples); a smaller capacity produces nothing.
constexpr int32_t kAudioMinCapacity = 642;

// Decodes the payload of one packet of the given kind into pcm. count holds the capacity of pcm
// in bytes on entry and the number of PCM bytes written on return (0 when nothing was decoded).
// The library's four decoder states are reset on the first call in the process. Returns 0.
int32_t ConvertAudioPacket(const uint8_t *payload, int32_t *count, uint8_t *pcm, int32_t kind);

}  // namespace vx::recording
