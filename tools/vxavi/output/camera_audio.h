// Audio as a camera sends it: 8000 Hz samples encoded by the voice library into the blocks of one
// of the four audio kinds the recording decodes, one block per audio packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_surface.h"

namespace vxavi {

struct CameraAudioCodec {
  const char *name;
  int16_t mode;    // the voice library's codec mode
  AudioKind kind;  // the packets' block size, payload length and coding byte
  int block_samples() const { return kAudioKinds[kind].samples; }
  int payload_bytes() const { return static_cast<int>(kAudioKinds[kind].payload_bytes); }
  // The coding byte matters only for G.711; 0 where any will do.
  uint8_t audio_coding() const {
    const int coding = kAudioKinds[kind].audio_coding;
    return coding == kAnyAudioCoding ? 0 : static_cast<uint8_t>(coding);
  }
};

// pcma, pcmu, g726 (16 kbit/s) or ima; throws Failure naming the choices.
const CameraAudioCodec &camera_audio_codec(const std::string &name);

// The packets' payloads for the samples, the last block filled up with silence. Throws Failure
// when the encoder refuses or gives a block of another size than the kind's.
std::vector<std::vector<uint8_t>> encode_camera_audio(const CameraAudioCodec &codec, std::vector<int16_t> samples);

}  // namespace vxavi
