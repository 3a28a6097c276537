// Codec modes and transcoder selectors by name, status texts, and the writing of a voice frame
// file (they are read with input/voice_frames.h).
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

// Writes bytes to path ("-": standard output) as a new output (output_guard.h). Throws Failure.
void write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes, bool overwrite);

}  // namespace vxavi
