/*
 * Lays out marker records and packets as bytes: both open with the same four-byte start code, and
 * the vector-based functions zero their storage before the in-place writers fill it.
 */
#include "stream/stream_writer.h"

namespace vx::stream {

namespace {
void store_start_code(uint8_t *p, uint8_t code) {
  p[0] = 0x00;
  p[1] = 0x00;
  p[2] = 0x01;
  p[3] = code;
}
}  // namespace

void store_marker_record(uint8_t *record, uint8_t code) { store_start_code(record, code); }

void store_packet_header(uint8_t *h, const PacketFields &f) {
  store_start_code(h, kPacketCode);
  h[kPacketKindOffset] = f.kind;
  h[kPacketAudioCodingOffset] = f.audio_coding;
  store_le32(h + kPacketTimeStampOffset, f.time_stamp);
  store_le32(h + kPacketPayloadLengthOffset, f.payload_length);
}

std::vector<uint8_t> marker_record(uint8_t code) {
  std::vector<uint8_t> m(kMarkerRecordSize, 0);
  store_marker_record(m.data(), code);
  return m;
}

// payload must not point into out, since appending the header can reallocate it and leave the
// pointer dangling.
void append_packet(std::vector<uint8_t> &out, uint8_t kind, uint8_t audio_coding, uint32_t time_stamp,
                   const uint8_t *payload, std::size_t length) {
  uint8_t h[kPacketHeaderSize] = {};
  store_packet_header(h, {kind, audio_coding, time_stamp, static_cast<uint32_t>(length)});
  out.insert(out.end(), h, h + kPacketHeaderSize);
  // With length 0 the packet is its header alone, and payload may be null.
  if (length > 0) out.insert(out.end(), payload, payload + length);
}

}  // namespace vx::stream
