/*
 * Computes each packet's time from its index, so rounding does not add up, then merges video and
 * audio by sorting; fps and sample_rate must not be zero, as both are divisors.
 */
#include "timing/packet_schedule.h"

#include <algorithm>
#include <cmath>

namespace vxavi {

std::vector<ScheduledPacket> schedule_packets(std::size_t frames, double fps, std::size_t audio_blocks,
                                              int block_samples, int sample_rate) {
  std::vector<ScheduledPacket> order;
  order.reserve(frames + audio_blocks);
  for (std::size_t i = 0; i < frames; ++i)
    order.push_back({static_cast<uint64_t>(std::llround(static_cast<double>(i) * 90000.0 / fps)), true, i});
  for (std::size_t i = 0; i < audio_blocks; ++i)
    order.push_back({static_cast<uint64_t>(i) * static_cast<uint64_t>(block_samples) * 90000u /
                         static_cast<uint64_t>(sample_rate), false, i});
  // At 25 fps, frame 1 falls on tick 3600, as does audio block 1 of 320 samples at 8000 Hz.
  std::stable_sort(order.begin(), order.end(), [](const ScheduledPacket &a, const ScheduledPacket &b) {
    return a.ticks != b.ticks ? a.ticks < b.ticks : a.video && !b.video;
  });
  return order;
}

}  // namespace vxavi
