// What an H.264 sequence parameter set says about the pictures (profile, level, size after
// cropping), and where an access unit carries its parameter sets. Header-only and allocation-free,
// like the scanner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264/h264_scan.h"
#include "h264/rbsp_reader.h"

namespace vx::h264 {

struct SpsInfo {
  int profile_idc = 0;
  int constraint_flags = 0;  // constraint_set0..5 in bits 7..2
  int level_idc = 0;
  int width = 0;   // luma samples after cropping
  int height = 0;
  bool valid = false;
};

namespace sps_detail {

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
constexpr bool has_chroma_fields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

inline bool skip_scaling_list(RbspReader &r, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta = 0;
      if (!r.read_se(delta)) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

}  // namespace sps_detail

// Parses an SPS NAL unit (header byte included, emulation prevention bytes still in); valid is
// false when it is none or cannot be read to its cropping fields.
inline SpsInfo parse_sps(const uint8_t *nal, std::size_t size) {
  SpsInfo s;
  if (nal == nullptr || size < 4 || nal_unit_type(nal[0]) != kNalSps) return s;
  RbspReader r(nal + 1, size - 1);
  uint32_t profile = 0, constraints = 0, level = 0, v = 0, bit = 0;
  if (!r.read_bits(8, profile) || !r.read_bits(8, constraints) || !r.read_bits(8, level) || !r.read_ue(v)) return s;
  s.profile_idc = static_cast<int>(profile);
  s.constraint_flags = static_cast<int>(constraints);
  s.level_idc = static_cast<int>(level);
  uint32_t chroma_format = 1;
  bool separate_planes = false;
  if (sps_detail::has_chroma_fields(profile)) {
    if (!r.read_ue(chroma_format) || chroma_format > 3) return s;
    if (chroma_format == 3) {
      if (!r.read_bit(bit)) return s;
      separate_planes = bit != 0;
    }
    uint32_t scaling = 0;
    if (!r.read_ue(v) || !r.read_ue(v) || !r.read_bit(bit) || !r.read_bit(scaling)) return s;
    if (scaling != 0) {
      for (int i = 0; i < (chroma_format == 3 ? 12 : 8); ++i) {
        if (!r.read_bit(bit)) return s;
        if (bit != 0 && !sps_detail::skip_scaling_list(r, i < 6 ? 16 : 64)) return s;
      }
    }
  }
  uint32_t poc_type = 0;
  if (!r.read_ue(v) || !r.read_ue(poc_type)) return s;  // log2_max_frame_num_minus4, pic_order_cnt_type
  if (poc_type == 0) {
    if (!r.read_ue(v)) return s;
  } else if (poc_type == 1) {
    int32_t offset = 0;
    uint32_t cycle = 0;
    if (!r.read_bit(bit) || !r.read_se(offset) || !r.read_se(offset) || !r.read_ue(cycle) || cycle > 255) return s;
    for (uint32_t i = 0; i < cycle; ++i)
      if (!r.read_se(offset)) return s;
  }
  uint32_t width_mbs = 0, height_units = 0, frame_mbs_only = 0, cropping = 0;
  if (!r.read_ue(v) || !r.read_bit(bit) || !r.read_ue(width_mbs) || !r.read_ue(height_units) ||
      !r.read_bit(frame_mbs_only))
    return s;
  if (frame_mbs_only == 0 && !r.read_bit(bit)) return s;  // mb_adaptive_frame_field_flag
  if (!r.read_bit(bit) || !r.read_bit(cropping)) return s;  // direct_8x8_inference_flag, cropping
  uint32_t crop[4] = {0, 0, 0, 0};
  if (cropping != 0)
    for (uint32_t &c : crop)
      if (!r.read_ue(c)) return s;
  if (width_mbs >= 1024 || height_units >= 1024) return s;
  const uint32_t array_type = separate_planes ? 0 : chroma_format;
  const int64_t crop_x = array_type == 1 || array_type == 2 ? 2 : 1;
  const int64_t crop_y = (array_type == 1 ? 2 : 1) * (2 - int64_t{frame_mbs_only});
  const int64_t w = (int64_t{width_mbs} + 1) * 16 - crop_x * (int64_t{crop[0]} + crop[1]);
  const int64_t h = (int64_t{height_units} + 1) * 16 * (2 - int64_t{frame_mbs_only}) - crop_y * (int64_t{crop[2]} + crop[3]);
  if (w <= 0 || h <= 0) return s;
  s.width = static_cast<int>(w);
  s.height = static_cast<int>(h);
  s.valid = true;
  return s;
}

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

// The SPS and PPS among the NAL units before an access unit's first slice: each span from the
// NAL header byte to the next start code, its trailing zero bytes left out; {0, 0} when absent.
// The picture's data behind the first slice header is not scanned.
struct ParameterSetSpans {
  Span sps{0, 0};
  Span pps{0, 0};
};

inline ParameterSetSpans find_parameter_sets(const uint8_t *data, std::size_t size) {
  ParameterSetSpans sets;
  Span *open = nullptr;  // the set whose end is the next start code
  auto close = [&](std::size_t end) {
    if (open == nullptr) return;
    while (end > open->begin + 1 && data[end - 1] == 0) --end;
    open->end = end;
    open = nullptr;
  };
  NalScanner scan(data, size);
  for (NalUnit nal; scan.next(nal);) {
    close(nal.start);
    if (is_slice_type(nal.type)) return sets;
    if (nal.type == kNalSps || nal.type == kNalPps) {
      open = nal.type == kNalSps ? &sets.sps : &sets.pps;
      *open = {nal.header, size};
    }
  }
  close(size);
  return sets;
}

}  // namespace vx::h264
