// H.265 (HEVC) NAL units in Annex-B data: their types (two-byte header, read by the shared
// scanner in annexb/annexb_scan.h), the first slice of an access unit and whether it is a
// random-access point, the parameter sets in front of it, and cutting an elementary stream into
// access units. Header-only but for the access-unit cutting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "annexb/annexb_scan.h"

namespace vx::h265 {

using annexb::Span;

// nal_unit_type values the scanner tells apart.
constexpr int kNalTrailN = 0;         // 0 to 31: coded slice segments (VCL)
constexpr int kNalVclLast = 31;
constexpr int kNalRaslN = 8;            // 8, 9: RASL pictures (skipped when decoding starts at their CRA)
constexpr int kNalRaslR = 9;
constexpr int kNalBlaWithLeading = 16;  // 16 to 21: IRAP pictures (BLA, IDR, CRA)
constexpr int kNalIdrWithRadl = 19;
constexpr int kNalIdrNoLeading = 20;
constexpr int kNalCra = 21;
constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalAccessUnitDelimiter = 35;
constexpr int kNalEndOfSequence = 36;
constexpr int kNalPrefixSei = 39;
constexpr int kNalSuffixSei = 40;

constexpr int nal_unit_type(uint8_t first_header_byte) {
  return annexb::nal_unit_type(annexb::Codec::kH265, first_header_byte);
}
constexpr bool is_slice_type(int type) { return type >= kNalTrailN && type <= kNalVclLast; }
// Intra random-access points: decoding may start here (BLA 16-18, IDR 19-20, CRA 21).
constexpr bool is_irap_type(int type) { return type >= kNalBlaWithLeading && type <= kNalCra; }
constexpr bool is_idr_type(int type) { return type == kNalIdrWithRadl || type == kNalIdrNoLeading; }
// Leading pictures that may refer to pictures before their IRAP picture in decoding order.
constexpr bool is_rasl_type(int type) { return type == kNalRaslN || type == kNalRaslR; }

// The NAL units of data with H.265 headers.
inline annexb::NalScanner scanner(const uint8_t *data, std::size_t size) {
  return annexb::NalScanner(data, size, annexb::Codec::kH265);
}

// The nal_unit_type of the first slice segment of an access unit, or -1 when it holds none.
inline int first_slice_type(const uint8_t *data, std::size_t size) {
  annexb::NalScanner scan = scanner(data, size);
  for (annexb::NalUnit nal; scan.next(nal);)
    if (is_slice_type(nal.type)) return nal.type;
  return -1;
}

// True when the access unit's first slice segment belongs to an IRAP picture.
inline bool is_irap_access_unit(const uint8_t *data, std::size_t size) {
  return is_irap_type(first_slice_type(data, size));
}

// The VPS, SPS and PPS among the NAL units before an access unit's first slice segment: each span
// from the first NAL header byte to the next start code, its trailing zero bytes left out;
// {0, 0} when absent. The last of each kind counts, as for H.264.
struct ParameterSetSpans {
  Span vps{0, 0};
  Span sps{0, 0};
  Span pps{0, 0};
};

inline ParameterSetSpans find_parameter_sets(const uint8_t *data, std::size_t size) {
  ParameterSetSpans sets;
  annexb::find_sets_before_first_slice(
      data, size, annexb::Codec::kH265,
      [&](int type) {
        return type == kNalVps ? &sets.vps : type == kNalSps ? &sets.sps : type == kNalPps ? &sets.pps : nullptr;
      },
      is_slice_type);
  return sets;
}

// Access units of an H.265 elementary stream, start codes included (h265/h265_access_units.cpp,
// outside the product library, as it allocates). A unit begins at an access unit delimiter, a
// parameter set or prefix SEI that follows a picture's slices, or at a slice segment with
// first_slice_segment_in_pic_flag set.
std::vector<Span> split_access_units(const uint8_t *data, std::size_t size);

}  // namespace vx::h265
