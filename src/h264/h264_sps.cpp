#include "h264/h264_sps.h"

#include "h264/h264_fields.h"
#include "h264/h264_scan.h"

namespace vx::h264 {

namespace {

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

}  // namespace

bool parse_sps_payload(const uint8_t *rbsp, std::size_t size, SpsInfo *sps) {
  if (rbsp == nullptr || sps == nullptr) return false;
  FieldReader r(rbsp, size);
  const uint32_t profile_idc = r.u(8);
  const uint32_t constraint_flags = r.u(8);  // constraint_set0..5 flags, reserved_zero_2bits
  const uint32_t level_idc = r.u(8);
  if (r.ue() > 31) return false;  // seq_parameter_set_id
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
  if (r.ue() > 12) return false;  // log2_max_frame_num_minus4
  const uint32_t pic_order_cnt_type = r.ue();
  if (pic_order_cnt_type == 0) {
    if (r.ue() > 12) return false;  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    r.u(1);  // delta_pic_order_always_zero_flag
    r.se();    // offset_for_non_ref_pic
    r.se();    // offset_for_top_to_bottom_field
    const uint32_t cycle = r.ue();  // num_ref_frames_in_pic_order_cnt_cycle
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();  // offset_for_ref_frame
  } else if (pic_order_cnt_type != 2) {
    return false;
  }
  r.ue();    // max_num_ref_frames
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
