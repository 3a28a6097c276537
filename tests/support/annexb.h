// H.264 access units for the tests, from the library's scanner (h264/h264_scan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

// The scanner's access units as copies. Each access unit keeps its start codes.
std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream);

// True when the access unit's first slice is an IDR slice.
bool is_idr_access_unit(const std::vector<uint8_t> &au);

}  // namespace vxtest
