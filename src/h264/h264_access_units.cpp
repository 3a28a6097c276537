// Cutting an elementary stream into access units (vxavi mkstream, the tests, the benchmark's
// stream generator).
#include "annexb/access_units.h"
#include "h264/h264_scan.h"
#include "annexb/rbsp_reader.h"

namespace vx::h264 {

namespace {

using annexb::RbspReader;

bool is_picture_slice(int type) { return type == kNalSliceNonIdr || type == kNalSliceIdr; }

// first_mb_in_slice, the first ue(v) of the slice header, is 0.
bool is_first_slice(const uint8_t *d, std::size_t n, const NalUnit &nal) {
  RbspReader r(d + nal.header + 1, n - nal.header - 1);
  uint32_t first_mb = 0;
  return r.read_ue(first_mb) && first_mb == 0;
}

}  // namespace

std::vector<Span> split_access_units(const uint8_t *d, std::size_t n) {
  return annexb::cut_access_units(d, n, annexb::Codec::kH264, [&](const NalUnit &nal) {
    const int type = nal.type;
    annexb::NalRole role{};
    role.opens_unit = type == kNalAccessUnitDelimiter || type == kNalSei || type == kNalSps || type == kNalPps ||
                      (type >= kNalReservedFirst && type <= kNalReservedLast);
    role.first_slice = !role.opens_unit && is_picture_slice(type) && is_first_slice(d, n, nal);
    role.slice = is_slice_type(type);
    return role;
  });
}

}  // namespace vx::h264
