/*
 * Reads a voice frame file whole and walks it header by header into offset and size pairs that
 * point into the same bytes. Nothing is skipped to resynchronise: the first bad frame throws with
 * its offset and its number, counted from 1.
 */
#include "input/voice_frames.h"

#include <cstdio>

#include "cli/tool.h"
#include "input/whole_file.h"
#include "tool_surface.h"
#include "vx_avi/voice.h"

namespace vxavi {

std::vector<FrameSpan> split_frames(const std::vector<uint8_t> &bytes, const std::string &path) {
  std::vector<FrameSpan> frames;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Made only for an error: the loop runs once per frame of the file.
    const auto where = [&] {
      return "'" + path + "' at offset " + std::to_string(pos) + " (frame " + std::to_string(frames.size() + 1) + ")";
    };
    if (bytes.size() - pos < 4) throw Failure(where() + ": truncated frame header");
    const uint16_t header = load_le16(&bytes[pos]);
    if ((header & VOICE_FRAME_TYPE_MASK) != VOICE_FRAME_TYPE_VOICE) {
      // "0x" and four digits of a 16-bit value take 6 characters and the terminator, so 8 bytes
      // suffice.
      char h[8];
      std::snprintf(h, sizeof h, "0x%04X", header);
      throw Failure(where() + ": not a voice frame (header " + h + ")");
    }
    const std::size_t length = bytes[pos + 2];
    if (length == 0) throw Failure(where() + ": frame with an empty payload");
    // The length counts 16-bit words after a 4-byte head: length 10 gives 4 + 20 = 24 bytes.
    const std::size_t size = 4 + 2 * length;
    if (bytes.size() - pos < size)
      throw Failure(where() + ": truncated frame (" + std::to_string(size) + " bytes announced, " +
                    std::to_string(bytes.size() - pos) + " present)");
    frames.push_back({pos, size});
    pos += size;
  }
  return frames;
}

VoiceFrameFile read_voice_frames(const std::string &path) {
  VoiceFrameFile f;
  f.bytes = read_whole_file(path);
  f.frames = split_frames(f.bytes, path);
  if (f.frames.empty()) throw Failure("'" + path + "' holds no voice frames");
  return f;
}

}  // namespace vxavi
