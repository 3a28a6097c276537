// A camera stream built from an elementary stream and audio blocks, as cameras send it: a B6
// marker opens it and a C6 marker goes before every key frame by the key-frame rule (an IDR
// picture or an I picture behind a recovery point; H.265: an IRAP picture), the packets in their
// scheduled order, stamped on the 32-bit 90 kHz clock from start_time (it wraps). The recording
// skips both markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/elementary_stream.h"
#include "timing/packet_schedule.h"

namespace vxavi {

struct BuiltStream {
  std::vector<uint8_t> bytes;
  std::size_t random_access = 0;    // key frames behind a C6 marker that are random access pictures
  std::size_t recovery_points = 0;  // the others: I pictures behind a recovery point
};

// audio: the audio packets' payloads, each sent with audio_coding.
BuiltStream build_camera_stream(const ElementaryStream &video, const std::vector<std::vector<uint8_t>> &audio,
                                uint8_t audio_coding, const std::vector<ScheduledPacket> &order, uint32_t start_time);

}  // namespace vxavi
