// The lines encode, decode and transcode end with: what went in and what came out. They go to
// standard error when the output is standard output (decode writes a WAV file, never to it).
#pragma once

#include <cstddef>
#include <string>

#include "output/voice_coding.h"

namespace vxavi {

void report_encoded(const std::string &output, const ModeInfo &mode, const EncodedVoice &v, int frame_samples);
void report_decoded(const std::string &output, const ModeInfo &mode, std::size_t frames, std::size_t samples);
void report_transcoded(const std::string &output, const ModeInfo &selector, std::size_t frames, std::size_t bytes);

}  // namespace vxavi
