/*
 * Builds camera records in memory for the tests. Each buffer is sized and given its filler first,
 * then the stream module's writer stores the real fields over it, and a packet's payload follows
 * its header.
 */
#include "support/camera_stream.h"

#include <algorithm>

#include "stream/stream_writer.h"

namespace vxtest {

namespace {
void put32(Bytes &b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// The bytes the recording does not read are filled with values of their own, so that a reader
// that looked at them would be noticed.
Bytes marker_record(bool second_kind) {
  Bytes m(vx::stream::kMarkerRecordSize, 0x5A);
  vx::stream::store_marker_record(m.data(), second_kind ? vx::stream::kMarkerCodeC6 : vx::stream::kMarkerCodeB6);
  return m;
}

Bytes packet(uint8_t kind, uint8_t audio_coding, uint32_t time_stamp, const Bytes &payload,
             int64_t declared_length) {
  using vx::stream::kPacketHeaderSize;
  Bytes p(kPacketHeaderSize + payload.size(), 0);
  put32(p, 4, 0xDEADBEEF);
  // Bytes 14 to 23, between time stamp and length; the header store below leaves them as they are.
  for (int i = vx::stream::kPacketTimeStampOffset + 4; i < vx::stream::kPacketPayloadLengthOffset; ++i) p[i] = 0xEE;
  // Only the field changes, not the bytes that follow: 500 payload bytes declared as 0x7FFFFFFF
  // still make a 528-byte packet. Zero counts as a declared length.
  const uint32_t length =
      declared_length >= 0 ? static_cast<uint32_t>(declared_length) : static_cast<uint32_t>(payload.size());
  vx::stream::store_packet_header(p.data(), {kind, audio_coding, time_stamp, length});
  std::copy(payload.begin(), payload.end(), p.begin() + kPacketHeaderSize);
  return p;
}

Bytes video_packet(uint32_t time_stamp, const Bytes &payload) { return packet(kKindVideo, 0, time_stamp, payload); }

Bytes audio_packet(uint8_t audio_coding, const Bytes &payload) { return packet(kKindAudio, audio_coding, 0, payload); }

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes pseudo_random_bytes(std::size_t n, uint32_t seed) {
  Bytes b(n);
  // The shifts below map zero to zero, so the + 1 keeps seed 0 from giving nothing but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto &v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

}  // namespace vxtest
