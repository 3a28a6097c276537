// The voice library's engines over whole files: samples encoded into voice frames, frames decoded
// into samples, alternative frames transcoded into standard ones. Each frame is checked by a
// decoder, so that a frame the engine refuses is named with its offset instead of passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/voice_frames.h"
#include "output/voice_modes.h"

namespace vxavi {

// The samples per frame for the mode: requested, or the mode's own when 0. Throws Failure when it
// is more than a frame holds.
int voice_frame_samples(const ModeInfo &mode, int requested);

struct EncodedVoice {
  std::vector<uint8_t> bytes;  // the frames one after the other
  std::size_t frames = 0;
  std::size_t samples = 0;  // before the last frame was filled up with silence
};
// Encodes in frames of frame_samples, the last filled up with silence. A frame size the mode's
// decoder refuses fails (Failure); one whose frames carry fewer samples is warned about.
EncodedVoice encode_voice(const ModeInfo &mode, std::vector<int16_t> samples, int frame_samples);

// Decodes every frame of in (read from path, for messages; the decoder may rewrite a frame in
// place). Throws Failure at a frame the decoder refuses.
std::vector<int16_t> decode_voice(const ModeInfo &mode, VoiceFrameFile in, const std::string &path);

// Transcodes every frame of in by the selector (97..100), each first checked by a decoder of the
// input mode (the transcoder does not report frames it cannot decode). Throws Failure.
std::vector<uint8_t> transcode_voice(const ModeInfo &selector, const VoiceFrameFile &in, const std::string &path);

}  // namespace vxavi
