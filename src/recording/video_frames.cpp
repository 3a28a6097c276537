// What a video payload is to the index: the recording decides, from the H.264 scanner's view
// of the access unit; the writer only sets the flag it is given.
#include "h264/h264_scan.h"
#include "h264/h264_sei.h"
#include "recording/recording.h"

namespace vx::recording {

bool video_frame_is_key(const uint8_t *payload, int32_t length) {
  // An empty payload is a dropped frame: nothing to start decoding from.
  if (payload == nullptr || length <= 0) return false;
  const auto size = static_cast<std::size_t>(length);
  // The first slice follows a few short NAL units (delimiter, parameter sets, SEI), so the scan
  // stops within the first hundred bytes or so; the SEI and the slice header are read up to their
  // NAL unit's end.
  bool recovery_point = false;
  h264::NalScanner scan(payload, size);
  for (h264::NalUnit nal; scan.next(nal);) {
    if (nal.type == h264::kNalSei && !recovery_point) {
      const std::size_t end = h264::nal_unit_end(payload, size, nal.header);
      recovery_point = h264::sei_has_immediate_recovery_point(payload + nal.header + 1,
                                                              static_cast<int32_t>(end - nal.header - 1));
    } else if (h264::is_slice_type(nal.type)) {
      if (nal.type == h264::kNalSliceIdr) return true;
      if (!recovery_point) return false;
      const std::size_t end = h264::nal_unit_end(payload, size, nal.header);
      return h264::is_intra_slice_type(h264::slice_type(payload + nal.header + 1, static_cast<int32_t>(end - nal.header - 1)));
    }
  }
  return true;  // no slice (not H.264, parameter sets only): a key frame as before
}

}  // namespace vx::recording
