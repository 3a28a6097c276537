// What a video payload is to the index: the recording decides, from the H.264 scanner's view
// of the access unit; the writer only sets the flag it is given.
#include "h264/h264_scan.h"
#include "recording/recording.h"

namespace vx::recording {

bool video_frame_is_key(const uint8_t *payload, int32_t length) {
  const int type = h264::first_slice_type(payload, length > 0 ? static_cast<size_t>(length) : 0);
  return type == 0 || type == h264::kNalSliceIdr;
}

}  // namespace vx::recording
