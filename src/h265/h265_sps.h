// What an H.265 sequence parameter set says: profile, tier, level, chroma format, bit depth and
// the picture size inside its conformance window (for the AVI header, inspect and export), read
// by one parser with every field on the way range-checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "annexb/annexb_scan.h"

namespace vx::h265 {

using annexb::PictureSize;
using annexb::SpsSearch;

struct SpsInfo {
  int profile_idc = 0;  // general_profile_idc, or the first compatible profile when it is 0
  bool high_tier = false;
  int level_idc = 0;    // 30 x the level number (93: level 3.1)
  int chroma_format_idc = 0;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bit_depth_luma = 0;
  int bit_depth_chroma = 0;
  bool interlaced_source = false;  // general_interlaced_source_flag without the progressive one
  int width = 0;   // luma samples inside the conformance window
  int height = 0;
  // What slice headers and the order counts need (h265_poc.h).
  int sps_id = 0;
  bool separate_colour_plane = false;
  int log2_max_pic_order_cnt_lsb = 4;
  int max_num_reorder_pics = 0;  // of the highest sub-layer
  bool valid = false;
};

// Parses the sequence parameter set whose NAL unit payload (behind the two header bytes, up to
// the NAL unit's end) starts at rbsp, with size bytes, up to its coding block sizes;
// emulation-prevention bytes are skipped. False, with *sps untouched, when it cannot be parsed
// (cut short, a value out of its range), when the coded size is no whole number of minimum
// coding blocks, when the conformance window leaves nothing, or when the picture is larger than
// any level allows (35,651,584 luma samples, 16,888 in one direction).
bool parse_sps_payload(const uint8_t *rbsp, std::size_t size, SpsInfo *sps);

// The same for a whole SPS NAL unit, header bytes included; valid is false when it is none or
// does not parse.
SpsInfo parse_sps(const uint8_t *nal, std::size_t size);

// "Main", "Main 10", "Main Still Picture", "Range Extensions", ...; nullptr for a profile without
// a name here.
constexpr const char *profile_name(const SpsInfo &sps) {
  switch (sps.profile_idc) {
    case 1: return "Main";
    case 2: return "Main 10";
    case 3: return "Main Still Picture";
    case 4: return "Range Extensions";
    case 5: return "High Throughput";
    case 9: return "Screen Content Coding";
    default: return nullptr;
  }
}

// The first SPS in front of an access unit's first slice segment decides the picture size, as for
// H.264: while *pending, the access unit is searched; the
// first SPS found ends the search, and when it parses its size replaces *picture.
SpsSearch find_sps_picture_size(const uint8_t *data, int32_t length, PictureSize *picture);
void take_first_sps_picture_size(const uint8_t *data, int32_t length, bool *pending, PictureSize *picture);

}  // namespace vx::h265
