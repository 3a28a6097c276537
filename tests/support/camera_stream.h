// The tests' builders of camera streams, on the stream module's writer: marker records and
// packets with the 28-byte packet header, and damaged ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/stream_format.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kKindVideo = vx::stream::kPacketKindVideo;
constexpr uint8_t kKindAudio = vx::stream::kPacketKindAudio;

// A 19-byte marker record starting 00 00 01 B6 (or C6 when second_kind is set).
Bytes marker_record(bool second_kind = false);

// A packet: 00 00 01 B7, header fields, then the payload. declared_length overrides the
// payload length field when non-negative.
Bytes packet(uint8_t kind, uint8_t audio_coding, uint32_t time_stamp, const Bytes &payload,
             int64_t declared_length = -1);

Bytes video_packet(uint32_t time_stamp, const Bytes &payload);
Bytes audio_packet(uint8_t audio_coding, const Bytes &payload);

void append(Bytes &out, const Bytes &more);

// Deterministic pseudo-random bytes.
Bytes pseudo_random_bytes(std::size_t n, uint32_t seed);

}  // namespace vxtest
