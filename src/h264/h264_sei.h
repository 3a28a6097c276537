// Recovery point SEI messages and the slice type, for telling random-access points that are no
// IDR picture (open groups of pictures) from other frames.
#pragma once

#include <cstdint>

namespace vx::h264 {

// True when the SEI NAL unit whose payload (behind the header byte, up to the NAL unit's end)
// starts at rbsp, with size bytes, carries a recovery point message with recovery_frame_cnt 0: decoding may
// start at this access unit and its own picture is already exact.
bool sei_has_immediate_recovery_point(const uint8_t *rbsp, int32_t size);

// The slice_type (0 to 9) of the slice NAL unit whose payload starts at rbsp (size bytes up to its
// end), or -1 when its header cannot be read that far.
int slice_type(const uint8_t *rbsp, int32_t size);

// slice_type 2 and 7 are I slices (7: every slice of the picture is one).
inline bool is_intra_slice_type(int type) { return type == 2 || type == 7; }

}  // namespace vx::h264
