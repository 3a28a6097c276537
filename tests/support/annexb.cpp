#include "support/annexb.h"

#include "h264/h264_scan.h"

namespace vxtest {

std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream) {
  std::vector<std::vector<uint8_t>> units;
  for (const vx::h264::Span &u : vx::h264::split_access_units(stream.data(), stream.size()))
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(u.begin),
                       stream.begin() + static_cast<std::ptrdiff_t>(u.end));
  return units;
}

bool is_idr_access_unit(const std::vector<uint8_t> &au) { return vx::h264::is_idr_access_unit(au.data(), au.size()); }

}  // namespace vxtest
