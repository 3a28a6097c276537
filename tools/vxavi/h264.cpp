#include "h264.h"

namespace vxavi {

namespace {

struct Nal {
  std::size_t start;   // first byte of its start code (including a leading zero of a 4-byte one)
  std::size_t header;  // the NAL header byte
};

std::vector<Nal> nal_units(const uint8_t *d, std::size_t n) {
  std::vector<Nal> nals;
  for (std::size_t i = 2; i + 1 < n; ++i) {
    if (d[i] != 1 || d[i - 1] != 0 || d[i - 2] != 0) continue;
    std::size_t start = i - 2;
    if (start > 0 && d[start - 1] == 0) --start;
    nals.push_back({start, i + 1});
  }
  return nals;
}

bool is_slice(int type) { return type == 1 || type == 5; }

}  // namespace

std::vector<Span> split_access_units(const uint8_t *d, std::size_t n) {
  std::vector<Span> units;
  const std::vector<Nal> nals = nal_units(d, n);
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
  for (const Nal &nal : nal_units(d, n)) {
    const int type = d[nal.header] & 0x1F;
    if (type >= 1 && type <= 5) return type == 5;
  }
  return false;
}

}  // namespace vxavi
