// mkstream's line: what the built stream holds (frames, key frames, audio packets, bytes), on standard output (standard error when the stream goes to standard output), and a
// warning when the audio runs well past the video.
#pragma once

#include <cstddef>
#include <string>

#include "input/video_codec.h"

namespace vxavi {

struct MkstreamSummary {
  std::string output;  // as the user named it ("-": standard output)
  VideoCodec codec = VideoCodec::kH264;
  std::size_t frames = 0;
  std::size_t random_access = 0;
  std::size_t recovery_points = 0;
  double fps = 0;
  const char *audio_codec = nullptr;  // null: no audio
  std::size_t audio_packets = 0;
  int block_samples = 0;
  int sample_rate = 0;
  std::size_t bytes = 0;
};

void report_mkstream(const MkstreamSummary &s);

}  // namespace vxavi
