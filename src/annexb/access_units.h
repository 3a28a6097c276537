// Cutting an Annex-B elementary stream into access units, the same for both codecs: a unit
// begins at a NAL unit that opens one (delimiter, parameter set, SEI, ...) behind a picture's
// slices, or at the first slice of a new picture. What each NAL unit is, the codec's caller says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "annexb/annexb_scan.h"

namespace vx::annexb {

struct NalRole {
  bool opens_unit;   // begins an access unit when it follows a picture's slices
  bool slice;        // a coded slice (of any picture)
  bool first_slice;  // a slice that begins a new picture
};

// classify(const NalUnit &) -> NalRole.
template <class Classify>
std::vector<Span> cut_access_units(const uint8_t *d, std::size_t n, Codec codec, Classify classify) {
  std::vector<Span> units;
  bool picture_seen = false;  // the current unit already holds a slice
  std::size_t unit_start = 0;
  bool open = false;
  NalScanner scan(d, n, codec);
  for (NalUnit nal; scan.next(nal);) {
    const NalRole role = classify(nal);
    const bool begins_unit = picture_seen && (role.opens_unit || role.first_slice);
    if (begins_unit || !open) {
      if (open) units.push_back({unit_start, nal.start});
      unit_start = open ? nal.start : 0;  // bytes before the first NAL unit belong to the first unit
      open = true;
      picture_seen = false;
    }
    if (role.slice) picture_seen = true;
  }
  if (open) {
    // Trailing NAL units without a picture (a lone delimiter, end of stream) stay with the last
    // picture instead of forming a unit of their own.
    if (picture_seen) units.push_back({unit_start, n});
    else if (!units.empty()) units.back().end = n;
  }
  return units;
}

}  // namespace vx::annexb
