// A voice frame file: QV_VOICE_* frames one after the other, each a header word, its payload
// length in words, and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

struct FrameSpan {
  std::size_t offset;
  std::size_t size;
};

// Cuts a file of concatenated voice frames into frames. Throws Failure at the first bytes that
// are not a whole frame (too short for a header, wrong frame type bits, zero length, truncated).
std::vector<FrameSpan> split_frames(const std::vector<uint8_t> &bytes, const std::string &path);

// A voice frame file read whole and cut into its frames.
struct VoiceFrameFile {
  std::vector<uint8_t> bytes;
  std::vector<FrameSpan> frames;
};
// Throws Failure when it cannot be read, holds bytes that are no frame, or holds no frame.
VoiceFrameFile read_voice_frames(const std::string &path);

}  // namespace vxavi
