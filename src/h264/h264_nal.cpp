#include "h264/h264_nal.h"

namespace vx::h264 {

int32_t next_nal_unit(const uint8_t *data, int32_t length, int32_t from) {
  if (data == nullptr || from < 0) return -1;
  // Look for start codes by the byte that would end one: a byte above 1 cannot end a start code
  // nor be one of its zeros, so the next candidate lies three bytes on.
  const int32_t last = length - 1;  // a start code needs its NAL header byte behind it
  int32_t i = from + 2;
  while (i < last) {
    const uint8_t b = data[i];
    if (b > 1) {
      i += 3;
    } else if (b == 1 && data[i - 1] == 0 && data[i - 2] == 0) {
      return i + 1;
    } else {
      i += b == 1 ? 3 : 1;
    }
  }
  return -1;
}

}  // namespace vx::h264
