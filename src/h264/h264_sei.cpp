#include "h264/h264_sei.h"

#include "h264/h264_bits.h"

namespace vx::h264 {

namespace {

constexpr uint32_t kSeiRecoveryPoint = 6;

// payloadType or payloadSize: 0xFF bytes add 255 each, the first other byte ends the value.
uint32_t sei_value(BitReader &r) {
  uint32_t v = 0;
  for (;;) {
    const uint32_t b = bits_u(r, 8);
    if (r.failed) return 0;
    if (b != 0xFF) return v + b;
    v += 255;
    if (v > (1u << 24)) {  // longer than any NAL unit the reader could hold
      r.failed = true;
      return 0;
    }
  }
}

}  // namespace

bool sei_has_immediate_recovery_point(const uint8_t *rbsp, int32_t size) {
  if (rbsp == nullptr) return false;
  BitReader r = bits_open(rbsp, size);
  // sei_message() after sei_message(); the RBSP trailing bits (0x80) read as one more message
  // whose size runs past the NAL unit's end, which ends the loop.
  while (!r.failed) {
    const uint32_t type = sei_value(r);
    const uint32_t payload_size = sei_value(r);
    if (r.failed) return false;
    const int32_t payload_start = r.bytes_read;
    if (type == kSeiRecoveryPoint) {
      const uint32_t recovery_frame_cnt = bits_ue(r);
      // The value must lie inside the message's payload.
      if (r.failed || r.bytes_read - payload_start > static_cast<int64_t>(payload_size)) return false;
      // Skip what is left of the payload behind the byte the reader stands in; a message cut
      // short by the NAL unit's end counts for nothing.
      const int64_t rest = static_cast<int64_t>(payload_size) - (r.bytes_read - payload_start);
      r.bits_left = 0;
      for (int64_t i = 0; i < rest && !r.failed; ++i) bits_u(r, 8);
      if (r.failed) return false;
      if (recovery_frame_cnt == 0) return true;
    } else {
      for (uint32_t i = 0; i < payload_size && !r.failed; ++i) bits_u(r, 8);
    }
  }
  return false;
}

int slice_type(const uint8_t *rbsp, int32_t size) {
  if (rbsp == nullptr) return -1;
  BitReader r = bits_open(rbsp, size);
  bits_ue(r);  // first_mb_in_slice
  const uint32_t type = bits_ue(r);
  return r.failed || type > 9 ? -1 : static_cast<int>(type);
}

}  // namespace vx::h264
