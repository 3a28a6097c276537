// H.264 Annex-B access units: cutting an elementary stream into pictures and telling IDR ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxavi {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Access units of an Annex-B stream, start codes included. A unit begins at an access unit
// delimiter, a parameter set or SEI that follows a picture's slices, or at a slice whose
// first_mb_in_slice is 0; so streams with and without delimiters are cut alike.
std::vector<Span> split_access_units(const uint8_t *data, std::size_t size);

// True when the first slice of the access unit is an IDR slice.
bool is_idr_access_unit(const uint8_t *data, std::size_t size);

}  // namespace vxavi
