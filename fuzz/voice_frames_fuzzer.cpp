// Arbitrary bytes as a voice frame file, as decode and transcode read it: the frames it is cut
// into follow each other from the start to the end, each a header and as many words as it
// announces; decoding them by a mode the first byte picks refuses a frame or gives at most a
// frame's samples for each. Nothing but a Failure may come of it.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "fuzz_support.h"
#include "input/voice_frames.h"
#include "output/voice_coding.h"
#include "output/voice_modes.h"
#include "vx_avi/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxavi::VoiceFrameFile in;
  in.bytes.assign(data, data + size);
  try {
    in.frames = vxavi::split_frames(in.bytes, "fuzz");
  } catch (const vxavi::Failure &) {
    return 0;
  }
  std::size_t at = 0;
  for (const vxavi::FrameSpan &f : in.frames) {
    VXFUZZ_CHECK(f.offset == at);
    VXFUZZ_CHECK(f.size == 4 + 2 * std::size_t{in.bytes[f.offset + 2]} && in.bytes[f.offset + 2] != 0);
    at += f.size;
  }
  VXFUZZ_CHECK(at == size);
  if (in.frames.empty()) return 0;
  const std::vector<vxavi::ModeInfo> &modes = vxavi::codec_modes();
  const vxavi::ModeInfo &mode = modes[data[0] % modes.size()];
  const std::size_t frames = in.frames.size();
  try {
    const std::vector<int16_t> samples = vxavi::decode_voice(mode, in, "fuzz");
    VXFUZZ_CHECK(samples.size() <= frames * (VOICE_MAX_SAMPLES + 1));
  } catch (const vxavi::Failure &) {
  }
  const std::vector<vxavi::ModeInfo> &selectors = vxavi::transcode_selectors();
  try {
    const std::vector<uint8_t> out = vxavi::transcode_voice(selectors[data[size - 1] % selectors.size()], in, "fuzz");
    VXFUZZ_CHECK(out.size() <= frames * (VOICE_MAX_FRAME_BYTES + 4));
  } catch (const vxavi::Failure &) {
  }
  return 0;
}
