#include "avi/h264_keyframe.h"

#include <cstring>

namespace vx::avi {

bool h264_is_non_idr_access_unit(const uint8_t *data, int32_t length) {
  if (data == nullptr || length < 4) return false;
  const uint8_t *const end = data + length;
  // A start code is 00 00 01; find each 01 with memchr and check the two bytes before it. The
  // first slice follows a few short NAL units (delimiter, parameter sets, SEI), so the scan
  // normally stops within the first hundred bytes.
  const uint8_t *p = data + 2;
  while (p < end - 1) {
    const auto *one = static_cast<const uint8_t *>(std::memchr(p, 0x01, static_cast<size_t>(end - 1 - p)));
    if (one == nullptr) return false;
    if (one[-1] == 0 && one[-2] == 0) {
      const int nal_unit_type = one[1] & 0x1F;
      if (nal_unit_type >= 1 && nal_unit_type <= 5) return nal_unit_type != 5;
    }
    p = one + 1;
  }
  return false;
}

}  // namespace vx::avi
