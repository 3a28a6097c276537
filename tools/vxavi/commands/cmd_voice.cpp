// encode, decode, transcode: voice files as plain concatenations of voice frames. The stages: the
// audio file or the voice frame file, the voice library's engines over them, the output file, the
// summary line.
#include <utility>
#include <vector>

#include "cli/tool.h"
#include "input/audio_file.h"
#include "input/voice_frames.h"
#include "output/audio_io.h"
#include "output/output_guard.h"
#include "output/voice_coding.h"
#include "output/voice_modes.h"
#include "reports/voice_summary.h"

namespace vxavi {

int run_encode(const VoiceOptions &o) {
  const ModeInfo &mode = find_mode(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  const int n = voice_frame_samples(mode, o.frame_samples);
  const EncodedVoice encoded = encode_voice(mode, read_audio_8k_mono(o.input), n);
  write_whole_file(o.output, encoded.bytes, o.overwrite);
  report_encoded(o.output, mode, encoded, n);
  return 0;
}

int run_decode(const VoiceOptions &o) {
  const ModeInfo &mode = find_mode(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  VoiceFrameFile in = read_voice_frames(o.input);
  const std::size_t frames = in.frames.size();
  const std::vector<int16_t> samples = decode_voice(mode, std::move(in), o.input);
  write_wav_8k_mono(o.output, samples, o.overwrite);
  report_decoded(o.output, mode, frames, samples.size());
  return 0;
}

int run_transcode(const VoiceOptions &o) {
  const ModeInfo &selector = find_selector(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  const VoiceFrameFile in = read_voice_frames(o.input);
  const std::vector<uint8_t> out = transcode_voice(selector, in, o.input);
  write_whole_file(o.output, out, o.overwrite);
  report_transcoded(o.output, selector, in.frames.size(), out.size());
  return 0;
}

}  // namespace vxavi
