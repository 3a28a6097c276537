// H.264 NAL units in Annex-B data: their types, cutting an elementary stream into access units,
// and the slice type that decides whether a picture can start playback. Headers inside NAL units
// are read with annexb/rbsp_reader.h. Header-only but for the access-unit cutting,
// so that the library uses it without linking anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "annexb/annexb_scan.h"

namespace vx::h264 {

// Start codes, NAL unit ends and the scanner are the byte stream's (annexb/annexb_scan.h); a
// scanner made without a codec reads H.264 headers.
using annexb::find_nal_header;
using annexb::nal_unit_end;
using annexb::NalScanner;
using annexb::NalUnit;
using annexb::Span;

// nal_unit_type values the scanner tells apart.
constexpr int kNalSliceNonIdr = 1;
constexpr int kNalSlicePartitionA = 2;
constexpr int kNalSliceIdr = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalAccessUnitDelimiter = 9;
constexpr int kNalReservedFirst = 14;  // 14 to 18 may also open an access unit
constexpr int kNalReservedLast = 18;

constexpr int nal_unit_type(uint8_t nal_header) { return annexb::nal_unit_type(annexb::Codec::kH264, nal_header); }
// A coded slice of a picture, or its first data partition (types 1 to 5).
constexpr bool is_slice_type(int type) { return type >= kNalSliceNonIdr && type <= kNalSliceIdr; }

// The nal_unit_type of the first slice NAL unit (1 to 5) of an access unit, or 0 when it holds
// none (not Annex-B, too short, parameter sets only).
inline int first_slice_type(const uint8_t *data, std::size_t size) {
  NalScanner scan(data, size);
  for (NalUnit nal; scan.next(nal);)
    if (is_slice_type(nal.type)) return nal.type;
  return 0;
}

// True when the first slice of the access unit is an IDR slice.
inline bool is_idr_access_unit(const uint8_t *data, std::size_t size) {
  return first_slice_type(data, size) == kNalSliceIdr;
}

// Access units of an Annex-B stream, start codes included (h264/h264_access_units.cpp, outside the
// product library, as it allocates). A unit begins at an access unit
// delimiter, a parameter set or SEI that follows a picture's slices, or at a slice whose
// first_mb_in_slice is 0; so streams with and without delimiters are cut alike.
std::vector<Span> split_access_units(const uint8_t *data, std::size_t size);

// The SPS and PPS among the NAL units before an access unit's first slice: each span from the
// NAL header byte to the next start code, its trailing zero bytes left out; {0, 0} when absent.
// The picture's data behind the first slice header is not scanned.
struct ParameterSetSpans {
  Span sps{0, 0};
  Span pps{0, 0};
};

inline ParameterSetSpans find_parameter_sets(const uint8_t *data, std::size_t size) {
  ParameterSetSpans sets;
  annexb::find_sets_before_first_slice(
      data, size, annexb::Codec::kH264,
      [&](int type) { return type == kNalSps ? &sets.sps : type == kNalPps ? &sets.pps : nullptr; }, is_slice_type);
  return sets;
}

}  // namespace vx::h264
