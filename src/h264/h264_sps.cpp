#include "h264/h264_sps.h"

#include "annexb/field_reader.h"
#include "h264/h264_scan.h"

namespace vx::h264 {

namespace {

using annexb::FieldReader;

// The profiles whose sequence parameter set carries chroma_format_idc, bit depths and scaling
// matrices (High, High 10, 4:2:2, 4:4:4, CAVLC 4:4:4, the scalable, multiview and depth profiles).
bool has_chroma_format(uint32_t profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// scaling_list(): only skipped, each delta_scale checked against its range.
bool skip_scaling_list(FieldReader &r, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int64_t delta = r.se();
      if (!r.ok() || delta < -128 || delta > 127) return false;
      next = static_cast<int32_t>((last + delta + 256) % 256);
    }
    if (next != 0) last = next;
  }
  return r.ok();
}

// The largest frame of any level (6.2: MaxFS) and the longest side it allows, in macroblocks.
constexpr int64_t kMaxFrameMbs = 139264;
constexpr int64_t kMaxSideMbs = 1055;  // Sqrt(MaxFS * 8)

// hrd_parameters(): only skipped.
void skip_hrd(FieldReader &r) {
  const uint32_t cpb_cnt = r.ue() + 1;
  if (cpb_cnt > 32) {
    r.fail();
    return;
  }
  r.u(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpb_cnt && r.ok(); ++i) {
    r.ue();  // bit_rate_value_minus1
    r.ue();  // cpb_size_value_minus1
    r.u(1);  // cbr_flag
  }
  r.u(20);  // the four delay and length fields of 5 bits each
}

// vui_parameters() up to the bitstream restriction, for max_num_reorder_frames and
// max_dec_frame_buffering; both stay -1 when the VUI has none or cannot be read.
void read_vui_reordering(FieldReader &r, SpsInfo *sps) {
  if (r.u(1) != 0 && r.u(8) == 255) r.u(32);  // aspect_ratio_idc, Extended_SAR: sar_width, sar_height
  if (r.u(1) != 0) r.u(1);                     // overscan_appropriate_flag
  if (r.u(1) != 0) {                           // video_signal_type_present_flag
    r.u(4);                                    // video_format, video_full_range_flag
    if (r.u(1) != 0) r.u(24);                  // colour primaries, transfer, matrix
  }
  if (r.u(1) != 0) {  // chroma_loc_info_present_flag
    r.ue();
    r.ue();
  }
  if (r.u(1) != 0) {  // timing_info_present_flag
    r.u(32);
    r.u(32);
    r.u(1);
  }
  const bool nal_hrd = r.u(1) != 0;
  if (nal_hrd) skip_hrd(r);
  const bool vcl_hrd = r.u(1) != 0;
  if (vcl_hrd) skip_hrd(r);
  if (nal_hrd || vcl_hrd) r.u(1);  // low_delay_hrd_flag
  r.u(1);                          // pic_struct_present_flag
  if (r.u(1) == 0 || !r.ok()) return;  // bitstream_restriction_flag
  r.u(1);   // motion_vectors_over_pic_boundaries_flag
  r.ue();   // max_bytes_per_pic_denom
  r.ue();   // max_bits_per_mb_denom
  r.ue();   // log2_max_mv_length_horizontal
  r.ue();   // log2_max_mv_length_vertical
  const uint32_t reorder = r.ue();
  const uint32_t buffering = r.ue();
  if (!r.ok() || reorder > 16 || buffering > 16) return;
  sps->max_num_reorder_frames = static_cast<int>(reorder);
  sps->max_dec_frame_buffering = static_cast<int>(buffering);
}

}  // namespace

bool parse_sps_payload(const uint8_t *rbsp, std::size_t size, SpsInfo *sps) {
  if (rbsp == nullptr || sps == nullptr) return false;
  FieldReader r(rbsp, size);
  const uint32_t profile_idc = r.u(8);
  const uint32_t constraint_flags = r.u(8);  // constraint_set0..5 flags, reserved_zero_2bits
  const uint32_t level_idc = r.u(8);
  const uint32_t sps_id = r.ue();
  if (sps_id > 31) return false;
  uint32_t chroma_format_idc = 1;
  bool separate_colour_plane = false;
  if (has_chroma_format(profile_idc)) {
    chroma_format_idc = r.ue();
    if (chroma_format_idc > 3) return false;
    if (chroma_format_idc == 3) separate_colour_plane = r.u(1) != 0;
    if (r.ue() > 6 || r.ue() > 6) return false;  // bit_depth_luma_minus8, bit_depth_chroma_minus8
    r.u(1);                                        // qpprime_y_zero_transform_bypass_flag
    if (r.u(1) != 0) {                             // seq_scaling_matrix_present_flag
      const int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i)
        if (r.u(1) != 0 && !skip_scaling_list(r, i < 6 ? 16 : 64)) return false;
    }
  }
  SpsInfo out;
  const uint32_t log2_max_frame_num_minus4 = r.ue();
  if (log2_max_frame_num_minus4 > 12) return false;
  out.log2_max_frame_num = static_cast<int>(log2_max_frame_num_minus4) + 4;
  const uint32_t pic_order_cnt_type = r.ue();
  if (pic_order_cnt_type == 0) {
    const uint32_t log2_lsb_minus4 = r.ue();
    if (log2_lsb_minus4 > 12) return false;
    out.log2_max_pic_order_cnt_lsb = static_cast<int>(log2_lsb_minus4) + 4;
  } else if (pic_order_cnt_type == 1) {
    out.delta_pic_order_always_zero = r.u(1) != 0;
    out.offset_for_non_ref_pic = static_cast<int32_t>(r.se());
    out.offset_for_top_to_bottom_field = static_cast<int32_t>(r.se());
    const uint32_t cycle = r.ue();  // num_ref_frames_in_pic_order_cnt_cycle
    if (cycle > 255) return false;
    out.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(cycle);
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) out.offset_for_ref_frame[i] = static_cast<int32_t>(r.se());
  } else if (pic_order_cnt_type != 2) {
    return false;
  }
  out.pic_order_cnt_type = static_cast<int>(pic_order_cnt_type);
  const uint32_t max_num_ref_frames = r.ue();
  out.max_num_ref_frames = static_cast<int>(max_num_ref_frames > 16 ? 16 : max_num_ref_frames);
  r.u(1);  // gaps_in_frame_num_value_allowed_flag
  const int64_t width_mbs = int64_t{r.ue()} + 1;           // pic_width_in_mbs_minus1 + 1
  const int64_t height_map_units = int64_t{r.ue()} + 1;    // pic_height_in_map_units_minus1 + 1
  const bool frame_mbs_only = r.u(1) != 0;
  if (!frame_mbs_only) r.u(1);  // mb_adaptive_frame_field_flag
  r.u(1);                       // direct_8x8_inference_flag
  int64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (r.u(1) != 0) {  // frame_cropping_flag
    crop_left = r.ue();
    crop_right = r.ue();
    crop_top = r.ue();
    crop_bottom = r.ue();
  }
  if (!r.ok()) return false;

  const int64_t height_mbs = (frame_mbs_only ? 1 : 2) * height_map_units;
  if (width_mbs > kMaxSideMbs || height_mbs > kMaxSideMbs || width_mbs * height_mbs > kMaxFrameMbs) return false;
  // Cropping is counted in units of the chroma sampling: 4:2:0 2 x 2, 4:2:2 2 x 1, 4:4:4 and
  // monochrome (or colour planes coded apart) 1 x 1; each row unit doubles for field coding.
  const uint32_t chroma_array_type = separate_colour_plane ? 0 : chroma_format_idc;
  const int64_t sub_width = chroma_array_type == 1 || chroma_array_type == 2 ? 2 : 1;
  const int64_t sub_height = chroma_array_type == 1 ? 2 : 1;
  const int64_t crop_unit_x = chroma_array_type == 0 ? 1 : sub_width;
  const int64_t crop_unit_y = (chroma_array_type == 0 ? 1 : sub_height) * (frame_mbs_only ? 1 : 2);
  const int64_t width = 16 * width_mbs - crop_unit_x * (crop_left + crop_right);
  const int64_t height = 16 * height_mbs - crop_unit_y * (crop_top + crop_bottom);
  if (width <= 0 || height <= 0) return false;
  // The VUI only adds the reordering depth: one that cannot be read leaves it unknown and the
  // picture as it is.
  if (r.u(1) != 0) read_vui_reordering(r, &out);
  out.sps_id = static_cast<int>(sps_id);
  out.width_mbs = static_cast<int>(width_mbs);
  out.height_mbs = static_cast<int>(height_mbs);
  out.separate_colour_plane = separate_colour_plane;
  out.frame_mbs_only = frame_mbs_only;
  *sps = out;
  sps->profile_idc = static_cast<int>(profile_idc);
  sps->constraint_flags = static_cast<int>(constraint_flags);
  sps->level_idc = static_cast<int>(level_idc);
  sps->width = static_cast<int>(width);
  sps->height = static_cast<int>(height);
  sps->valid = true;
  return true;
}

SpsInfo parse_sps(const uint8_t *nal, std::size_t size) {
  SpsInfo sps;
  if (nal != nullptr && size > 0 && nal_unit_type(nal[0]) == kNalSps) parse_sps_payload(nal + 1, size - 1, &sps);
  return sps;
}

SpsSearch find_sps_picture_size(const uint8_t *data, int32_t length, PictureSize *picture) {
  const std::size_t size = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
  NalScanner scan(data, size);
  for (NalUnit nal; scan.next(nal);) {
    if (nal.type == kNalSps) {
      // Bounded by the NAL unit's end: a field beyond it is a refusal.
      const std::size_t end = nal_unit_end(data, size, nal.header);
      SpsInfo sps;
      if (!parse_sps_payload(data + nal.header + 1, end - nal.header - 1, &sps)) return SpsSearch::kUnparsable;
      *picture = {sps.width, sps.height};
      return SpsSearch::kParsed;
    }
    if (is_slice_type(nal.type)) break;
  }
  return SpsSearch::kNone;
}

void take_first_sps_picture_size(const uint8_t *data, int32_t length, bool *pending, PictureSize *picture) {
  if (!*pending) return;
  PictureSize found{};
  const SpsSearch search = find_sps_picture_size(data, length, &found);
  annexb::take_first_picture_size(search, found, pending, picture);
}

}  // namespace vx::h264
