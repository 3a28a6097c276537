// Cutting an elementary stream into access units (vxavi mkstream, the tests, the benchmark's
// stream generator).
#include "h264/h264_scan.h"
#include "h264/rbsp_reader.h"

namespace vx::h264 {

namespace {

bool is_picture_slice(int type) { return type == kNalSliceNonIdr || type == kNalSliceIdr; }

// first_mb_in_slice, the first ue(v) of the slice header, is 0.
bool is_first_slice(const uint8_t *d, std::size_t n, const NalUnit &nal) {
  RbspReader r(d + nal.header + 1, n - nal.header - 1);
  uint32_t first_mb = 0;
  return r.read_ue(first_mb) && first_mb == 0;
}

}  // namespace

std::vector<Span> split_access_units(const uint8_t *d, std::size_t n) {
  std::vector<Span> units;
  bool picture_seen = false;  // the current unit already holds a slice
  std::size_t unit_start = 0;
  bool open = false;
  NalScanner scan(d, n);
  for (NalUnit nal; scan.next(nal);) {
    const int type = nal.type;
    bool begins_unit = false;
    if (type == kNalAccessUnitDelimiter || type == kNalSei || type == kNalSps || type == kNalPps ||
        (type >= kNalReservedFirst && type <= kNalReservedLast)) {
      begins_unit = picture_seen;
    } else if (is_picture_slice(type)) {
      begins_unit = picture_seen && is_first_slice(d, n, nal);
    }
    if (begins_unit || !open) {
      if (open) units.push_back({unit_start, nal.start});
      unit_start = open ? nal.start : 0;  // bytes before the first NAL unit belong to the first unit
      open = true;
      picture_seen = false;
    }
    if (is_slice_type(type)) picture_seen = true;
  }
  if (open) {
    // Trailing NAL units without a picture (a lone delimiter, end of stream) stay with the last
    // picture instead of forming a unit of their own.
    if (picture_seen) units.push_back({unit_start, n});
    else if (!units.empty()) units.back().end = n;
  }
  return units;
}

}  // namespace vx::h264
