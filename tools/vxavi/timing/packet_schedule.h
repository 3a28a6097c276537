// When each packet of a built camera stream goes out: video frames at the frame rate, audio blocks
// of block_samples at their first sample's position (sample_rate on the 90 kHz clock), in time
// order with video first at equal times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxavi {

struct ScheduledPacket {
  uint64_t ticks;  // 90 kHz, from the stream's start
  bool video;
  std::size_t index;  // among the frames or among the audio blocks
};

std::vector<ScheduledPacket> schedule_packets(std::size_t frames, double fps, std::size_t audio_blocks,
                                              int block_samples, int sample_rate);

}  // namespace vxavi
