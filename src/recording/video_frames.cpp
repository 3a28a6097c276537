// What a video payload is to the index and to the header: the recording decides the codec and
// the key flag from the scanners' view of the access unit; the writer only sets what it is given.
#include "h264/h264_scan.h"
#include "h264/h264_sei.h"
#include "h264/h264_sps.h"
#include "h265/h265_scan.h"
#include "h265/h265_sps.h"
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

bool video_frame_is_key(annexb::Codec codec, const uint8_t *payload, int32_t length) {
  if (codec == annexb::Codec::kH264) return video_frame_is_key(payload, length);
  if (payload == nullptr || length <= 0) return false;
  const int type = h265::first_slice_type(payload, static_cast<std::size_t>(length));
  return type < 0 || h265::is_irap_type(type);  // no slice segment: a key frame, as for H.264
}

namespace {

enum class Vote { kNone, kH264, kH265 };

// What one NAL unit says, by its header bytes read both ways.
Vote vote_of(const uint8_t *payload, std::size_t size, std::size_t header) {
  const uint8_t b0 = payload[header];
  if ((b0 & 0x80) != 0) return Vote::kNone;  // forbidden_zero_bit in both layouts
  // H.264: a slice, or an IDR slice or parameter set with its nal_ref_idc (never 0 for those).
  const int type264 = h264::nal_unit_type(b0);
  const bool referenced = (b0 & 0x60) != 0;
  const bool h264_says = type264 == h264::kNalSliceNonIdr ||
                         (referenced && (type264 == h264::kNalSliceIdr || type264 == h264::kNalSps || type264 == h264::kNalPps));
  // H.265: nuh_layer_id 0 (the base layer every camera sends) and nuh_temporal_id_plus1 not 0;
  // parameter sets and delimiters belong to temporal layer 0.
  bool h265_says = false;
  if (header + 1 < size) {
    const uint8_t b1 = payload[header + 1];
    const int layer = ((b0 & 1) << 5) | (b1 >> 3);
    const int temporal_plus1 = b1 & 7;
    const int type265 = h265::nal_unit_type(b0);
    if (layer == 0 && temporal_plus1 != 0) {
      if (type265 >= h265::kNalVps && type265 <= h265::kNalAccessUnitDelimiter) h265_says = temporal_plus1 == 1;
      // Slice segments of the defined types (0-9, 16-21); 0x06 is an H.264 SEI as often.
      else if ((type265 <= 9 || h265::is_irap_type(type265)) && b0 != 0x06) h265_says = true;
    }
  }
  if (h264_says == h265_says) return Vote::kNone;
  return h264_says ? Vote::kH264 : Vote::kH265;
}

}  // namespace

bool video_codec_of(const uint8_t *payload, int32_t length, annexb::Codec *codec) {
  if (payload == nullptr || length <= 0) return false;
  const auto size = static_cast<std::size_t>(length);
  // An access unit begins with a start code; a payload that does not is garbage to both.
  const std::size_t first = annexb::find_nal_header(payload, size, 0);
  if (first >= size || (first != 3 && first != 4)) return false;
  annexb::NalScanner scan(payload, size);
  for (annexb::NalUnit nal; scan.next(nal);) {
    const Vote vote = vote_of(payload, size, nal.header);
    if (vote == Vote::kNone) continue;
    *codec = vote == Vote::kH265 ? annexb::Codec::kH265 : annexb::Codec::kH264;
    return true;
  }
  return false;
}

bool prepare_video_frame(avi::AviOutput *out, const uint8_t *payload, int32_t length, bool *codec_pending,
                         annexb::Codec *codec, bool *size_pending) {
  if (*codec_pending && video_codec_of(payload, length, codec)) {
    *codec_pending = false;
    avi::AVI_set_compressor(out, compressor_code(*codec));
  }
  if (*size_pending) {
    // The first sequence parameter set decides; one that does not parse leaves the defaults.
    annexb::PictureSize size{out->width, out->height};
    if (*codec == annexb::Codec::kH265) h265::take_first_sps_picture_size(payload, length, size_pending, &size);
    else h264::take_first_sps_picture_size(payload, length, size_pending, &size);
    avi::AVI_set_video_size(out, size.width, size.height);
  }
  return video_frame_is_key(*codec, payload, length);
}

}  // namespace vx::recording
