/*
 * Decodes an H.265 sequence parameter set into an SpsInfo and looks up the first one in an access
 * unit for its picture size. Both ways in, a whole NAL unit or a payload the scanner found, end in
 * parse_sps_payload, which reads through a bit reader of its own call. Fields have no fixed
 * positions: each starts where the one before it ended, so unneeded ones must still be read or
 * skipped, in bitstream order and at their exact width.
 */
#include "h265/h265_sps.h"

#include "annexb/field_reader.h"
#include "h265/h265_scan.h"

namespace vx::h265 {

namespace {

using annexb::FieldReader;

// The largest picture of any level (A.4.1: MaxLumaPs of levels 6 to 6.2) and the longest side it
// allows, Sqrt(MaxLumaPs * 8).
constexpr int64_t kMaxLumaPictureSize = 35651584;
constexpr int64_t kMaxLumaSide = 16888;

// Holds the general fields until the whole set has passed its checks, since the caller's SpsInfo
// may not change on a refusal.
struct ProfileTierLevel {
  uint32_t profile_idc = 0;
  bool high_tier = false;
  uint32_t level_idc = 0;
  bool interlaced = false;
};

// profile_tier_level(1, max_sub_layers_minus1): the general part is kept, the sub-layers'
// parts skipped.
ProfileTierLevel read_profile_tier_level(FieldReader &r, uint32_t max_sub_layers_minus1) {
  ProfileTierLevel ptl;
  r.u(2);  // general_profile_space
  ptl.high_tier = r.u(1) != 0;
  ptl.profile_idc = r.u(5);
  const uint32_t compatible = r.u(32);  // general_profile_compatibility_flag[0..31]
  const bool progressive = r.u(1) != 0;
  const bool interlaced = r.u(1) != 0;
  // A stream that sets both source flags does not count as interlaced.
  ptl.interlaced = interlaced && !progressive;
  r.skip(2 + 43 + 1);  // non_packed, frame_only, the 43 constraint bits, inbld/reserved
  ptl.level_idc = r.u(8);
  // Flag j sits at bit 31 - j, as flag 0 was read first: 0x60000000 has flags 1 and 2 set, and the
  // loop stops at profile 1. With none of flags 1 to 31 set, the profile stays 0.
  if (ptl.profile_idc == 0) {
    // Profile 0 names none: the first profile it conforms to stands in.
    for (uint32_t j = 1; j < 32 && ptl.profile_idc == 0; ++j)
      if ((compatible >> (31 - j)) & 1u) ptl.profile_idc = j;
  }
  // The presence flags of all sub-layers come before the first sub-layer's data, so they are kept
  // until the second loop.
  bool profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.u(1) != 0;
    level_present[i] = r.u(1) != 0;
  }
  // Flags and padding together fill 16 bits whenever there are sub-layers: with 2 of them, 4 flag
  // bits are followed by 12 reserved ones.
  if (max_sub_layers_minus1 > 0) r.skip(2 * (8 - uint64_t{max_sub_layers_minus1}));  // reserved_zero_2bits
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // 88 bits are the general part without its level byte: 8 + 32 + 48.
    if (profile_present[i]) r.skip(88);
    if (level_present[i]) r.skip(8);
  }
  return ptl;
}

}  // namespace

// Values are checked as they are read, and *sps is written only after the last refusal, so a
// failed parse leaves no half-filled result.
bool parse_sps_payload(const uint8_t *rbsp, std::size_t size, SpsInfo *sps) {
  if (rbsp == nullptr || sps == nullptr) return false;
  FieldReader r(rbsp, size);
  r.u(4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = r.u(3);
  // This bound also keeps the sub-layer loops inside their arrays of 8 and the reserved bit count
  // positive.
  if (max_sub_layers_minus1 > 6) return false;
  r.u(1);  // sps_temporal_id_nesting_flag
  const ProfileTierLevel ptl = read_profile_tier_level(r, max_sub_layers_minus1);
  const uint32_t sps_id = r.ue();
  // PictureOrder keeps 16 sets by id, so 15 is the last that fits.
  if (sps_id > 15) return false;
  const uint32_t chroma_format_idc = r.ue();
  if (chroma_format_idc > 3) return false;
  bool separate_colour_plane = false;
  if (chroma_format_idc == 3) separate_colour_plane = r.u(1) != 0;
  const int64_t coded_width = r.ue();   // pic_width_in_luma_samples
  const int64_t coded_height = r.ue();  // pic_height_in_luma_samples
  int64_t left = 0, right = 0, top = 0, bottom = 0;
  if (r.u(1) != 0) {  // conformance_window_flag
    left = r.ue();
    right = r.ue();
    top = r.ue();
    bottom = r.ue();
  }
  const uint32_t bit_depth_luma_minus8 = r.ue();
  const uint32_t bit_depth_chroma_minus8 = r.ue();
  if (bit_depth_luma_minus8 > 8 || bit_depth_chroma_minus8 > 8) return false;
  const uint32_t log2_max_poc_lsb_minus4 = r.ue();
  if (log2_max_poc_lsb_minus4 > 12) return false;
  const bool ordering_for_each = r.u(1) != 0;  // sps_sub_layer_ordering_info_present_flag
  uint32_t max_num_reorder = 0;
  // Without the flag only one entry is coded, for the highest sub-layer, and the loop runs once.
  // Either way the last pass leaves that sub-layer's reorder count.
  for (uint32_t i = ordering_for_each ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    if (r.ue() > 15) return false;  // sps_max_dec_pic_buffering_minus1
    max_num_reorder = r.ue();       // sps_max_num_reorder_pics; the last is the highest sub-layer's
    if (max_num_reorder > 15) return false;
    r.ue();                         // sps_max_latency_increase_plus1
  }
  const uint32_t min_cb_log2_minus3 = r.ue();  // log2_min_luma_coding_block_size_minus3
  const uint32_t cb_log2_diff = r.ue();        // log2_diff_max_min_luma_coding_block_size
  // One test covers all reads so far; it must precede the use of the sizes, which mean nothing if
  // the data ran out.
  if (!r.ok()) return false;
  // CtbLog2SizeY lies in 4 to 6, MinCbLog2SizeY at 3 or more below it.
  if (min_cb_log2_minus3 > 3 || min_cb_log2_minus3 + 3 + cb_log2_diff > 6 || min_cb_log2_minus3 + 3 + cb_log2_diff < 4)
    return false;
  const int64_t min_cb = int64_t{1} << (min_cb_log2_minus3 + 3);
  // With min_cb 16, a height of 1088 passes and 1080 is refused, as it leaves 8 over.
  if (coded_width <= 0 || coded_height <= 0 || coded_width % min_cb != 0 || coded_height % min_cb != 0) return false;
  // The sides are tested first, so the product is formed only from values up to 16888 and cannot
  // overflow. 8192 x 4352 is exactly the largest area and passes.
  if (coded_width > kMaxLumaSide || coded_height > kMaxLumaSide || coded_width * coded_height > kMaxLumaPictureSize)
    return false;
  // The window is counted in chroma samples: 4:2:0 2 x 2, 4:2:2 2 x 1, 4:4:4 and monochrome (or
  // colour planes coded apart) 1 x 1.
  const uint32_t chroma_array_type = separate_colour_plane ? 0 : chroma_format_idc;
  const int64_t sub_width = chroma_array_type == 1 || chroma_array_type == 2 ? 2 : 1;
  const int64_t sub_height = chroma_array_type == 1 ? 2 : 1;
  // For 4:2:0, a coded height of 1088 with a bottom offset of 4 gives 1088 - 2 * 4 = 1080.
  const int64_t width = coded_width - sub_width * (left + right);
  const int64_t height = coded_height - sub_height * (top + bottom);
  if (width <= 0 || height <= 0) return false;
  sps->profile_idc = static_cast<int>(ptl.profile_idc);
  sps->high_tier = ptl.high_tier;
  sps->level_idc = static_cast<int>(ptl.level_idc);
  sps->chroma_format_idc = static_cast<int>(chroma_format_idc);
  sps->bit_depth_luma = static_cast<int>(bit_depth_luma_minus8 + 8);
  sps->bit_depth_chroma = static_cast<int>(bit_depth_chroma_minus8 + 8);
  sps->interlaced_source = ptl.interlaced;
  sps->width = static_cast<int>(width);
  sps->height = static_cast<int>(height);
  sps->sps_id = static_cast<int>(sps_id);
  sps->separate_colour_plane = separate_colour_plane;
  sps->log2_max_pic_order_cnt_lsb = static_cast<int>(log2_max_poc_lsb_minus4 + 4);
  sps->max_num_reorder_pics = static_cast<int>(max_num_reorder);
  sps->valid = true;
  return true;
}

// The result of the parse can be dropped because a refusal leaves the defaults, with valid false.
SpsInfo parse_sps(const uint8_t *nal, std::size_t size) {
  SpsInfo sps;
  if (nal != nullptr && size > 2 && nal_unit_type(nal[0]) == kNalSps) parse_sps_payload(nal + 2, size - 2, &sps);
  return sps;
}

// Null data or a length of 0 or less is searched as empty and gives kNone. *picture is written
// only with kParsed.
SpsSearch find_sps_picture_size(const uint8_t *data, int32_t length, PictureSize *picture) {
  const std::size_t size = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
  annexb::NalScanner scan = scanner(data, size);
  for (annexb::NalUnit nal; scan.next(nal);) {
    if (nal.type == kNalSps) {
      // Bounded by the NAL unit's end: a field beyond it is a refusal.
      const annexb::Payload payload = annexb::nal_payload(data, size, nal.header, annexb::Codec::kH265);
      SpsInfo sps;
      // A broken first SPS ends the search; a later one in the same data is not tried.
      if (!parse_sps_payload(data + payload.offset, payload.size, &sps)) return SpsSearch::kUnparsable;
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

}  // namespace vx::h265
