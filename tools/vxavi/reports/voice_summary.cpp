/*
 * Prints one closing line for each kind of voice job, turning sample counts into seconds by the
 * voice rate.
 */
#include "reports/voice_summary.h"

#include <cstdio>

#include "input/audio_file.h"

namespace vxavi {

void report_encoded(const std::string &output, const ModeInfo &mode, const EncodedVoice &v, int frame_samples) {
  // The cast comes before the division, so the seconds keep their fraction for the three decimals
  // shown.
  std::fprintf(output == "-" ? stderr : stdout, "%s: %zu samples (%.3f s) -> %zu frames of %d samples, %zu bytes (%s)\n",
               output.c_str(), v.samples, static_cast<double>(v.samples) / kVoiceRate, v.frames, frame_samples,
               v.bytes.size(), mode.name);
}

void report_decoded(const std::string &output, const ModeInfo &mode, std::size_t frames, std::size_t samples) {
  std::printf("%s: %zu frames -> %zu samples (%.3f s) (%s)\n", output.c_str(), frames, samples,
              static_cast<double>(samples) / kVoiceRate, mode.name);
}

// Shows the selector's description where the other two show the mode's name, and no duration,
// since no sample count is passed in.
void report_transcoded(const std::string &output, const ModeInfo &selector, std::size_t frames, std::size_t bytes) {
  std::fprintf(output == "-" ? stderr : stdout, "%s: %zu frames transcoded (%s), %zu bytes\n", output.c_str(), frames,
               selector.description, bytes);
}

}  // namespace vxavi
