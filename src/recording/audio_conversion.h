// Turning the payload of one camera audio packet into 16-bit PCM for the recording's audio track.
#pragma once

#include <cstdint>

namespace vx::recording {

enum AudioKind : int32_t {
  AUDIO_KIND_NONE = 0,
  AUDIO_KIND_G726_16 = 1,  // 120-byte payload -> 480 samples
  AUDIO_KIND_PCMU = 2,     // 320-byte payload, audio coding 2 -> 320 samples
  AUDIO_KIND_IMA = 3,      // 164-byte payload -> 321 samples
  AUDIO_KIND_PCMA = 4,     // 320-byte payload, audio coding 1 -> 320 samples
};

// Bytes of the largest PCM output (321 samples); a smaller capacity produces nothing.
constexpr int32_t kAudioMinCapacity = 642;

// The conversion kind of an audio payload, chosen by its length and (for 320 bytes) the packet
// header's audio coding byte; AUDIO_KIND_NONE when it is none of the four.
AudioKind audio_kind_for_payload(uint32_t payload_length, uint8_t audio_coding);

// Decodes the payload of one packet of the given kind into pcm. count holds the capacity of pcm
// in bytes on entry and the number of PCM bytes written on return (0 when nothing was decoded).
// The library's four decoder states are reset on the first call in the process. Returns 0.
int32_t ConvertAudioPacket(const uint8_t *payload, int32_t *count, uint8_t *pcm, int32_t kind);

}  // namespace vx::recording
