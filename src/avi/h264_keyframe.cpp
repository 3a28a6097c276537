#include "avi/h264_keyframe.h"

#include "h264/h264_nal.h"
#include "h264/h264_sei.h"

namespace vx::avi {

bool h264_is_non_key_access_unit(const uint8_t *data, int32_t length) {
  if (data == nullptr || length < 4) return false;
  // The first slice follows a few short NAL units (delimiter, parameter sets, SEI), so on H.264
  // the scan stops within the first hundred bytes or so.
  bool recovery_point = false;
  for (int32_t at = h264::next_nal_unit(data, length, 0); at >= 0; at = h264::next_nal_unit(data, length, at)) {
    const int type = h264::nal_unit_type(data[at]);
    if (type == h264::kNalSei && !recovery_point) {
      recovery_point = h264::sei_has_immediate_recovery_point(data + at + 1, length - at - 1);
    } else if (h264::is_slice(type)) {
      if (type == h264::kNalIdrSlice) return false;
      return !(recovery_point && h264::is_intra_slice_type(h264::slice_type(data + at + 1, length - at - 1)));
    }
  }
  return false;
}

}  // namespace vx::avi
