#include "avi/h264_keyframe.h"

namespace vx::avi {

bool h264_is_non_idr_access_unit(const uint8_t *data, int32_t length) {
  if (data == nullptr || length < 4) return false;
  // Look for start codes 00 00 01 by the byte that would end one: a byte above 1 cannot end a
  // start code nor be one of its zeros, so the next candidate lies three bytes on. The first
  // slice follows a few short NAL units (delimiter, parameter sets, SEI), so on H.264 the scan
  // stops within the first hundred bytes or so.
  const int32_t last = length - 1;  // a start code needs its NAL header byte behind it
  int32_t i = 2;
  while (i < last) {
    const uint8_t b = data[i];
    if (b > 1) {
      i += 3;
    } else if (b == 1 && data[i - 1] == 0 && data[i - 2] == 0) {
      const int nal_unit_type = data[i + 1] & 0x1F;
      if (nal_unit_type >= 1 && nal_unit_type <= 5) return nal_unit_type != 5;
      i += 3;
    } else {
      i += b == 1 ? 3 : 1;
    }
  }
  return false;
}

}  // namespace vx::avi
