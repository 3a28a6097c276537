// H.264 Annex-B access units: cutting an elementary stream into pictures and telling IDR ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// The NAL units of an access unit up to its first slice (delimiter, parameter sets, SEI, the
// slice): each span runs from the NAL header byte to the next start code (trailing zero bytes
// included; the slice's to the end of the data), type is nal_unit_type. The rest of the
// picture's data is not scanned.
struct NalUnit {
  Span span;
  int type;
};
std::vector<NalUnit> leading_nal_units(const uint8_t *data, std::size_t size);

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// What a sequence parameter set says about the pictures.
struct SpsInfo {
  int profile_idc = 0;
  int constraint_flags = 0;  // constraint_set0..5 in bits 7..2
  int level_idc = 0;
  int width = 0;   // after cropping
  int height = 0;
  bool valid = false;
};
// Parses an SPS NAL unit (header byte included, emulation prevention bytes still in).
SpsInfo parse_sps(const uint8_t *nal, std::size_t size);
// "High", "Main", "Constrained Baseline", ... or "profile N".
std::string profile_name(const SpsInfo &sps);

}  // namespace vxavi
