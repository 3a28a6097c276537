// H.264 and H.265 access units for the tests, from the library's scanners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vxtest {

// A NAL unit behind a start code of 4 (or 3) bytes: header byte 0x60 | type, then body.
std::vector<uint8_t> nal_unit(int type, const std::vector<uint8_t> &body, bool four_byte_start = true);

// The parts one after the other.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

// The scanner's access units as copies. Each access unit keeps its start codes.
std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream);

// The same for an H.265 elementary stream.
std::vector<std::vector<uint8_t>> split_h265_access_units(const std::vector<uint8_t> &stream);

// True when the access unit's first slice is an IDR slice.
bool is_idr_access_unit(const std::vector<uint8_t> &au);

}  // namespace vxtest
