// Codec modes and transcoder selectors by name, voice frame files and status texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

struct ModeInfo {
  int16_t number;
  const char *name;
  const char *description;
  int default_frame_samples;  // a count whose frames the mode's decoder accepts whole
};

const std::vector<ModeInfo> &codec_modes();
const std::vector<ModeInfo> &transcode_selectors();

// A mode (or selector) by name or number; throws Failure naming the choices.
const ModeInfo &find_mode(const std::string &text);
const ModeInfo &find_selector(const std::string &text);

// "pcma (1), pcmu (2), ..." for help texts.
std::string mode_list(const std::vector<ModeInfo> &table);

// The text of a QV_VOICE_* status code.
std::string voice_status_text(uint32_t status);

// Cuts a file of concatenated voice frames into frames. Throws Failure at the first bytes that
// are not a whole frame (too short for a header, wrong frame type bits, zero length, truncated).
struct FrameSpan {
  std::size_t offset;
  std::size_t size;
};
std::vector<FrameSpan> split_frames(const std::vector<uint8_t> &bytes, const std::string &path);

std::vector<uint8_t> read_whole_file(const std::string &path);
void write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes, bool overwrite);

}  // namespace vxavi
