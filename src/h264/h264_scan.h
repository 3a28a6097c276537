// Scanning H.264 Annex-B data: finding NAL units by their start codes, cutting an elementary
// stream into access units, and the slice type that decides whether a picture can start playback.
// Headers inside NAL units are read with rbsp_reader.h. Header-only but for the access-unit cutting,
// so that the library uses it without linking anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx::h264 {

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

constexpr int nal_unit_type(uint8_t nal_header) { return nal_header & 0x1F; }
// A coded slice of a picture, or its first data partition (types 1 to 5).
constexpr bool is_slice_type(int type) { return type >= kNalSliceNonIdr && type <= kNalSliceIdr; }

// The offset of the NAL header byte (the byte behind 00 00 01) of the first start code that
// begins at or after from, or size when there is none; a start code without a byte behind it
// does not count.
inline std::size_t find_nal_header(const uint8_t *data, std::size_t size, std::size_t from) {
  // Look for start codes 00 00 01 by the byte that would end one: a byte above 1 cannot end a
  // start code nor be one of its zeros, so the next candidate lies three bytes on. The first
  // slice follows a few short NAL units (delimiter, parameter sets, SEI), so on H.264 the scan
  // for it stops within the first hundred bytes or so.
  if (data == nullptr || size < 4) return size;
  const std::size_t last = size - 1;  // a start code needs its NAL header byte behind it
  std::size_t i = from + 2;
  while (i < last) {
    const uint8_t b = data[i];
    if (b > 1) {
      i += 3;
    } else if (b == 1 && data[i - 1] == 0 && data[i - 2] == 0) {
      return i + 1;
    } else {
      i += b == 1 ? 3 : 1;
    }
  }
  return size;
}

struct NalUnit {
  std::size_t start;   // first byte of its start code (including the leading zero of a 4-byte one)
  std::size_t header;  // the NAL header byte
  int type;            // its nal_unit_type
};

// The NAL units of data, front to back:
//   NalScanner scan(data, size);
//   for (NalUnit nal; scan.next(nal);) ...
class NalScanner {
 public:
  NalScanner(const uint8_t *data, std::size_t size) : data_(data), size_(data != nullptr ? size : 0) {}
  bool next(NalUnit &nal) {
    const std::size_t header = find_nal_header(data_, size_, from_);
    if (header >= size_) return false;
    std::size_t start = header - 3;
    if (start > 0 && data_[start - 1] == 0) --start;
    nal = {start, header, nal_unit_type(data_[header])};
    from_ = header;  // the next start code ends three bytes on at the earliest
    return true;
  }

 private:
  const uint8_t *data_;
  std::size_t size_;
  std::size_t from_ = 0;
};

// The end of the NAL unit whose header byte is at header: where the next start code begins (its
// leading zero included), or size. Its payload is the bytes from header + 1 to there.
inline std::size_t nal_unit_end(const uint8_t *data, std::size_t size, std::size_t header) {
  const std::size_t next = find_nal_header(data, size, header);
  if (next >= size) return size;
  std::size_t start = next - 3;
  if (start > header && data[start - 1] == 0) --start;
  return start;
}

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

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Access units of an Annex-B stream, start codes included (h264/access_units.cpp, outside the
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
  Span *open = nullptr;  // the set whose end is the next start code
  auto close = [&](std::size_t end) {
    if (open == nullptr) return;
    while (end > open->begin + 1 && data[end - 1] == 0) --end;
    open->end = end;
    open = nullptr;
  };
  NalScanner scan(data, size);
  for (NalUnit nal; scan.next(nal);) {
    close(nal.start);
    if (is_slice_type(nal.type)) return sets;
    if (nal.type == kNalSps || nal.type == kNalPps) {
      open = nal.type == kNalSps ? &sets.sps : &sets.pps;
      *open = {nal.header, size};
    }
  }
  close(size);
  return sets;
}

}  // namespace vx::h264
