// Building marker records and packets: for vxavi mkstream, the tests, the benchmark's stream
// generator and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/stream_format.h"

namespace vx::stream {

struct PacketFields {
  uint8_t kind = kPacketKindVideo;
  uint8_t audio_coding = 0;
  uint32_t time_stamp = 0;
  uint32_t payload_length = 0;
};

// Write the start code and the fields into a record of kMarkerRecordSize or kPacketHeaderSize
// bytes; the bytes the format leaves unread are not touched, so a caller may fill them first.
void store_marker_record(uint8_t *record, uint8_t code);  // kMarkerCodeB6 or kMarkerCodeC6
void store_packet_header(uint8_t *header, const PacketFields &fields);

// A marker record with zeros behind its start code.
std::vector<uint8_t> marker_record(uint8_t code);

// Appends a packet (zeros in the unread header bytes) carrying length payload bytes.
void append_packet(std::vector<uint8_t> &out, uint8_t kind, uint8_t audio_coding, uint32_t time_stamp,
                   const uint8_t *payload, std::size_t length);

}  // namespace vx::stream
