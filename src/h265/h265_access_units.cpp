// Cutting an H.265 elementary stream into access units (vxavi mkstream, the tests, the
// benchmark's stream generator).
#include "annexb/access_units.h"
#include "h265/h265_scan.h"

namespace vx::h265 {

namespace {

// NAL units that, behind a picture's slices, begin the next access unit: delimiter, VPS, SPS,
// PPS, prefix SEI, and the reserved and unspecified types that may (41-44, 48-55).
bool opens_access_unit(int type) {
  return (type >= kNalVps && type <= kNalAccessUnitDelimiter) || type == kNalPrefixSei || (type >= 41 && type <= 44) ||
         (type >= 48 && type <= 55);
}

// first_slice_segment_in_pic_flag, the first bit behind the two header bytes, is set.
bool is_first_slice_segment(const uint8_t *d, std::size_t n, const annexb::NalUnit &nal) {
  return nal.header + 2 < n && (d[nal.header + 2] & 0x80) != 0;
}

}  // namespace

std::vector<Span> split_access_units(const uint8_t *d, std::size_t n) {
  return annexb::cut_access_units(d, n, annexb::Codec::kH265, [&](const annexb::NalUnit &nal) {
    annexb::NalRole role{};
    role.opens_unit = opens_access_unit(nal.type);
    role.slice = is_slice_type(nal.type);
    role.first_slice = role.slice && is_first_slice_segment(d, n, nal);
    return role;
  });
}

}  // namespace vx::h265
