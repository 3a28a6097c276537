// Splitting an H.264 Annex-B elementary stream into access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

// Cuts the stream before every access unit delimiter NAL unit (type 9); the stream must carry
// them (x264's aud=1). Each access unit keeps its start codes.
std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream);

// True when the access unit's first slice is an IDR slice.
bool is_idr_access_unit(const std::vector<uint8_t> &au);

}  // namespace vxtest
