#include "h264.h"

#include <cstring>

namespace vxavi {

namespace {

struct Nal {
  std::size_t start;   // first byte of its start code (including a leading zero of a 4-byte one)
  std::size_t header;  // the NAL header byte
};

// The next start code (00 00 01) whose NAL header byte lies in the buffer, searched from pos.
// The 01 bytes are looked for with memchr: in coded data they are rare enough to skip ahead far.
bool next_nal(const uint8_t *d, std::size_t n, std::size_t pos, Nal &nal) {
  std::size_t i = pos + 2;
  while (i + 1 < n) {
    const void *one = std::memchr(d + i, 1, n - 1 - i);
    if (one == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const uint8_t *>(one) - d);
    if (d[i - 1] == 0 && d[i - 2] == 0) {
      std::size_t start = i - 2;
      if (start > 0 && d[start - 1] == 0) --start;
      nal = {start, i + 1};
      return true;
    }
    ++i;
  }
  return false;
}

std::vector<Nal> nal_starts(const uint8_t *d, std::size_t n) {
  std::vector<Nal> nals;
  Nal nal{};
  for (std::size_t pos = 0; next_nal(d, n, pos, nal); pos = nal.header - 2) nals.push_back(nal);
  return nals;
}

bool is_slice(int type) { return type == 1 || type == 5; }

}  // namespace

std::vector<Span> split_access_units(const uint8_t *d, std::size_t n) {
  std::vector<Span> units;
  const std::vector<Nal> nals = nal_starts(d, n);
  bool picture_seen = false;  // the current unit already holds a slice
  std::size_t unit_start = 0;
  bool open = false;
  for (const Nal &nal : nals) {
    const int type = d[nal.header] & 0x1F;
    bool begins_unit = false;
    if (type == 9 || type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18)) {
      begins_unit = picture_seen;
    } else if (is_slice(type)) {
      // first_mb_in_slice is the first ue(v) of the slice header: 0 is coded as a single 1 bit.
      const bool first_slice = nal.header + 1 < n && (d[nal.header + 1] & 0x80) != 0;
      begins_unit = picture_seen && first_slice;
    }
    if (begins_unit || !open) {
      if (open) units.push_back({unit_start, nal.start});
      unit_start = open ? nal.start : 0;  // bytes before the first NAL unit belong to the first unit
      open = true;
      picture_seen = false;
    }
    if (is_slice(type) || (type >= 2 && type <= 4)) picture_seen = true;
  }
  if (open) {
    // Trailing NAL units without a picture (a lone delimiter, end of stream) stay with the last
    // picture instead of forming a unit of their own.
    if (picture_seen) units.push_back({unit_start, n});
    else if (!units.empty()) units.back().end = n;
  }
  return units;
}

bool is_idr_access_unit(const uint8_t *d, std::size_t n) {
  for (const NalUnit &u : leading_nal_units(d, n))
    if (u.type >= 1 && u.type <= 5) return u.type == 5;
  return false;
}

std::vector<NalUnit> leading_nal_units(const uint8_t *d, std::size_t n) {
  std::vector<NalUnit> units;
  Nal nal{};
  if (!next_nal(d, n, 0, nal)) return units;
  for (;;) {
    const int type = d[nal.header] & 0x1F;
    if (type >= 1 && type <= 5) {
      // The picture's data: its end is not looked for.
      units.push_back({{nal.header, n}, type});
      return units;
    }
    Nal next{};
    const bool more = next_nal(d, n, nal.header, next);
    units.push_back({{nal.header, more ? next.start : n}, type});
    if (!more) return units;
    nal = next;
  }
}

namespace {

// Exp-Golomb reading over the RBSP of a NAL unit (emulation prevention bytes skipped).
class BitReader {
 public:
  BitReader(const uint8_t *d, std::size_t n) {
    rbsp_.reserve(n);
    int zeros = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (zeros >= 2 && d[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = d[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(d[i]);
    }
  }
  uint32_t bit() {
    if (pos_ >= 8 * rbsp_.size()) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : (uint32_t{1} << zeros) - 1 + bits(zeros);
  }
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> rbsp_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

bool has_chroma_fields(int profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

void skip_scaling_list(BitReader &r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + r.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

SpsInfo parse_sps(const uint8_t *nal, std::size_t size) {
  SpsInfo s;
  if (size < 4 || (nal[0] & 0x1F) != kNalSps) return s;
  BitReader r(nal + 1, size - 1);
  s.profile_idc = static_cast<int>(r.bits(8));
  s.constraint_flags = static_cast<int>(r.bits(8));
  s.level_idc = static_cast<int>(r.bits(8));
  r.ue();  // seq_parameter_set_id
  uint32_t chroma_format = 1;
  bool separate_planes = false;
  if (has_chroma_fields(s.profile_idc)) {
    chroma_format = r.ue();
    if (chroma_format == 3) separate_planes = r.bit() != 0;
    r.ue();   // bit_depth_luma_minus8
    r.ue();   // bit_depth_chroma_minus8
    r.bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.bit() != 0) {
      for (int i = 0; i < (chroma_format == 3 ? 12 : 8); ++i)
        if (r.bit() != 0) skip_scaling_list(r, i < 6 ? 16 : 64);
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    r.ue();
  } else if (poc_type == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    if (cycle > 255) return s;
    for (uint32_t i = 0; i < cycle; ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t width_mbs = r.ue() + 1;
  const uint32_t height_units = r.ue() + 1;
  const uint32_t frame_mbs_only = r.bit();
  if (frame_mbs_only == 0) r.bit();  // mb_adaptive_frame_field_flag
  r.bit();                           // direct_8x8_inference_flag
  uint32_t crop[4] = {0, 0, 0, 0};
  if (r.bit() != 0)
    for (uint32_t &c : crop) c = r.ue();
  if (r.overrun() || width_mbs > 1024 || height_units > 1024) return s;
  const uint32_t array_type = separate_planes ? 0 : chroma_format;
  const uint32_t crop_x = array_type == 1 || array_type == 2 ? 2 : 1;
  const uint32_t crop_y = (array_type == 1 ? 2 : 1) * (2 - frame_mbs_only);
  const int64_t w = int64_t{width_mbs} * 16 - int64_t{crop_x} * (crop[0] + crop[1]);
  const int64_t h = int64_t{height_units} * 16 * (2 - frame_mbs_only) - int64_t{crop_y} * (crop[2] + crop[3]);
  if (w <= 0 || h <= 0) return s;
  s.width = static_cast<int>(w);
  s.height = static_cast<int>(h);
  s.valid = true;
  return s;
}

std::string profile_name(const SpsInfo &sps) {
  switch (sps.profile_idc) {
    case 66: return (sps.constraint_flags & 0x40) != 0 ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4 Predictive";
    default: return "profile " + std::to_string(sps.profile_idc);
  }
}

}  // namespace vxavi
