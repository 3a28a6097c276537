// Key-frame classification of H.264 Annex-B access units for the index flags.
#pragma once

#include <cstdint>

namespace vx::avi {

// True when the payload is an H.264 Annex-B access unit that is no random-access point: its first
// slice NAL unit (nal_unit_type 1 to 5) is not an IDR slice, and it is not an I slice (slice_type
// 2 or 7) of an access unit whose recovery point SEI (in front of the slice) has
// recovery_frame_cnt 0, as an open group of pictures begins. A payload without any slice NAL unit
// (not Annex-B, too short, or parameter sets only) gives false, so it stays a key frame.
bool h264_is_non_key_access_unit(const uint8_t *data, int32_t length);

}  // namespace vx::avi
