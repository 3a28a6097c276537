// Key-frame classification of H.264 Annex-B access units for the index flags.
#pragma once

#include <cstdint>

namespace vx::avi {

// True when the payload is an H.264 Annex-B access unit whose first slice NAL unit
// (nal_unit_type 1 to 5) is not an IDR slice. A payload without any slice NAL unit (not
// Annex-B, too short, or parameter sets only) gives false, so it stays a key frame.
bool h264_is_non_idr_access_unit(const uint8_t *data, int32_t length);

}  // namespace vx::avi
