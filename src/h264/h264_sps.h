// What an H.264 sequence parameter set says: profile, constraint flags, level and the picture
// size after cropping (for the AVI header, inspect and export), the fields that picture order
// counts are reckoned from, and the reordering depth its VUI states, read by one parser with
// every field on the way range-checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "annexb/annexb_scan.h"

namespace vx::h264 {

using annexb::PictureSize;

struct SpsInfo {
  int profile_idc = 0;
  int constraint_flags = 0;  // constraint_set0..5 in bits 7..2
  int level_idc = 0;
  int width = 0;   // luma samples after cropping
  int height = 0;
  bool valid = false;

  // For the slice headers and their picture order counts (h264_poc.h).
  int sps_id = 0;
  int width_mbs = 0;
  int height_mbs = 0;  // of a frame
  bool separate_colour_plane = false;
  bool frame_mbs_only = true;
  int log2_max_frame_num = 4;
  int pic_order_cnt_type = 0;
  int log2_max_pic_order_cnt_lsb = 4;
  bool delta_pic_order_always_zero = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[255] = {};
  int max_num_ref_frames = 0;
  // From the VUI's bitstream restriction; -1 where the SPS does not say.
  int max_num_reorder_frames = -1;
  int max_dec_frame_buffering = -1;
};

// Parses the sequence parameter set whose NAL unit payload (behind the header byte, up to the NAL
// unit's end) starts at rbsp, with size bytes, up to its frame cropping; emulation-prevention
// bytes are skipped (rbsp_reader.h). False, with *sps untouched, when it cannot be parsed (cut
// short, a value out of its range) or gives a picture that no level allows (more than 139,264
// macroblocks or 1,055 in one direction) or none at all.
bool parse_sps_payload(const uint8_t *rbsp, std::size_t size, SpsInfo *sps);

// The same for a whole SPS NAL unit, header byte included; valid is false when it is none or
// does not parse.
SpsInfo parse_sps(const uint8_t *nal, std::size_t size);

// "High", "Main", "Constrained Baseline", ...; nullptr for a profile without a name here.
constexpr const char *profile_name(const SpsInfo &sps) {
  switch (sps.profile_idc) {
    case 66: return (sps.constraint_flags & 0x40) != 0 ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4 Predictive";
    default: return nullptr;
  }
}

using annexb::SpsSearch;

// Looks for a sequence parameter set among the NAL units of an access unit in front of its first
// slice (where one may stand) and parses the first one found.
SpsSearch find_sps_picture_size(const uint8_t *data, int32_t length, PictureSize *picture);

// The picture size of a recording comes from the first sequence parameter set of its video: while
// *pending, the access unit is searched; the first one found ends the search (*pending = false),
// and when it parses, its size replaces *picture (otherwise the size stays as it was).
void take_first_sps_picture_size(const uint8_t *data, int32_t length, bool *pending, PictureSize *picture);

}  // namespace vx::h264
