#include "h264/h264_sei.h"

#include "annexb/field_reader.h"

namespace vx::h264 {

namespace {

using annexb::FieldReader;

constexpr uint32_t kSeiRecoveryPoint = 6;

// payloadType or payloadSize: 0xFF bytes add 255 each, the first other byte ends the value.
uint32_t sei_value(FieldReader &r) {
  uint32_t v = 0;
  for (;;) {
    const uint32_t b = r.u(8);
    if (!r.ok()) return 0;
    if (b != 0xFF) return v + b;
    v += 255;
    if (v > (1u << 24)) {  // longer than any NAL unit a payload could hold
      r.fail();
      return 0;
    }
  }
}

}  // namespace

bool sei_has_immediate_recovery_point(const uint8_t *rbsp, int32_t size) {
  if (rbsp == nullptr) return false;
  FieldReader r(rbsp, size > 0 ? static_cast<std::size_t>(size) : 0);
  // sei_message() after sei_message(); the RBSP trailing bits (0x80) read as one more message
  // whose size runs past the NAL unit's end, which ends the loop.
  while (r.ok()) {
    const uint32_t type = sei_value(r);
    const uint32_t payload_size = sei_value(r);
    if (!r.ok()) return false;
    const uint64_t payload_bits = 8 * uint64_t{payload_size};
    const uint64_t payload_start = r.bits;
    if (type != kSeiRecoveryPoint) {
      r.skip(payload_bits);
      continue;
    }
    const uint32_t recovery_frame_cnt = r.ue();
    // The value must lie inside the message's payload, and the payload inside the NAL unit: a
    // message cut short counts for nothing.
    if (!r.ok() || r.bits - payload_start > payload_bits) return false;
    r.skip(payload_bits - (r.bits - payload_start));
    if (!r.ok()) return false;
    if (recovery_frame_cnt == 0) return true;
  }
  return false;
}

int slice_type(const uint8_t *rbsp, int32_t size) {
  if (rbsp == nullptr) return -1;
  FieldReader r(rbsp, size > 0 ? static_cast<std::size_t>(size) : 0);
  r.ue();  // first_mb_in_slice
  const uint32_t type = r.ue();
  return !r.ok() || type > 9 ? -1 : static_cast<int>(type);
}

}  // namespace vx::h264
