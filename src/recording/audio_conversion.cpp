#include "recording/audio_conversion.h"

namespace vx::recording {

AudioKind audio_kind_for_payload(uint32_t payload_length, uint8_t audio_coding) {
  switch (payload_length) {
    case 120: return AUDIO_KIND_G726_16;
    case 164: return AUDIO_KIND_IMA;
    case 320:
      if (audio_coding == 1) return AUDIO_KIND_PCMA;
      if (audio_coding == 2) return AUDIO_KIND_PCMU;
      return AUDIO_KIND_NONE;
    default: return AUDIO_KIND_NONE;
  }
}

// Until the voice decoders are wired in, every audio packet gives an empty chunk.
int32_t ConvertAudioPacket(const uint8_t * /*payload*/, int32_t *count, uint8_t * /*pcm*/, int32_t /*kind*/) {
  if (count != nullptr) *count = 0;
  return 0;
}

}  // namespace vx::recording
