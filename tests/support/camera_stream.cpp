#include "support/camera_stream.h"

#include <algorithm>

namespace vxtest {

namespace {
void put32(Bytes &b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

Bytes marker_record(bool second_kind) {
  Bytes m(19, 0x5A);
  m[0] = 0x00;
  m[1] = 0x00;
  m[2] = 0x01;
  m[3] = second_kind ? 0xC6 : 0xB6;
  return m;
}

Bytes packet(uint8_t kind, uint8_t audio_coding, uint32_t time_stamp, const Bytes &payload,
             int64_t declared_length) {
  Bytes p(28 + payload.size(), 0);
  p[2] = 0x01;
  p[3] = 0xB7;
  put32(p, 4, 0xDEADBEEF);  // not read by the library
  p[8] = kind;
  p[9] = audio_coding;
  put32(p, 10, time_stamp);
  for (int i = 14; i < 24; ++i) p[i] = 0xEE;
  put32(p, 24, declared_length >= 0 ? static_cast<uint32_t>(declared_length) : static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

Bytes video_packet(uint32_t time_stamp, const Bytes &payload) { return packet(kKindVideo, 0, time_stamp, payload); }

Bytes audio_packet(uint8_t audio_coding, const Bytes &payload) { return packet(kKindAudio, audio_coding, 0, payload); }

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes pseudo_random_bytes(std::size_t n, uint32_t seed) {
  Bytes b(n);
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
