// The Annex-B byte stream that H.264 and H.265 share: NAL units behind start codes 00 00 01 (or
// 00 00 00 01), their ends, and the one thing that differs between the two at this level, the
// NAL unit header (one byte with a 5-bit type for H.264, two bytes with a 6-bit type for H.265).
// The syntax inside the NAL units belongs to h264/ and h265/. Header-only, so that the library
// uses it without linking anything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::annexb {

enum class Codec : uint8_t { kH264, kH265 };

// The NAL unit header's length in bytes: the payload (RBSP with emulation prevention) follows it.
constexpr std::size_t nal_header_size(Codec codec) { return codec == Codec::kH264 ? 1 : 2; }

// nal_unit_type from the first header byte: H.264 bits 0-4, H.265 bits 1-6.
constexpr int nal_unit_type(Codec codec, uint8_t first_header_byte) {
  return codec == Codec::kH264 ? first_header_byte & 0x1F : (first_header_byte >> 1) & 0x3F;
}

// The offset of the NAL header byte (the byte behind 00 00 01) of the first start code that
// begins at or after from, or size when there is none; a start code without a byte behind it
// does not count.
inline std::size_t find_nal_header(const uint8_t *data, std::size_t size, std::size_t from) {
  // Look for start codes 00 00 01 by the byte that would end one: a byte above 1 cannot end a
  // start code nor be one of its zeros, so the next candidate lies three bytes on. The first
  // slice follows a few short NAL units (delimiter, parameter sets, SEI), so the scan for it
  // stops within the first hundred bytes or so.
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
  std::size_t header;  // the first NAL header byte
  int type;            // its nal_unit_type
};

// The NAL units of data, front to back:
//   NalScanner scan(data, size);                 (H.264)
//   NalScanner scan(data, size, Codec::kH265);
//   for (NalUnit nal; scan.next(nal);) ...
// The type is read from the first header byte; an H.265 unit whose second header byte is
// missing still counts, its payload is empty.
class NalScanner {
 public:
  NalScanner(const uint8_t *data, std::size_t size, Codec codec = Codec::kH264)
      : data_(data), size_(data != nullptr ? size : 0), codec_(codec) {}
  bool next(NalUnit &nal) {
    const std::size_t header = find_nal_header(data_, size_, from_);
    if (header >= size_) return false;
    std::size_t start = header - 3;
    if (start > 0 && data_[start - 1] == 0) --start;
    nal = {start, header, nal_unit_type(codec_, data_[header])};
    from_ = header;  // the next start code ends three bytes on at the earliest
    return true;
  }

 private:
  const uint8_t *data_;
  std::size_t size_;
  Codec codec_;
  std::size_t from_ = 0;
};

// The end of the NAL unit whose header byte is at header: where the next start code begins (its
// leading zero included), or size. Its payload is the bytes behind its header up to there.
inline std::size_t nal_unit_end(const uint8_t *data, std::size_t size, std::size_t header) {
  const std::size_t next = find_nal_header(data, size, header);
  if (next >= size) return size;
  std::size_t start = next - 3;
  if (start > header && data[start - 1] == 0) --start;
  return start;
}

// A slice header's fields up to its order count take some 80 bytes at most (every field is
// bounded: an Exp-Golomb code by 32 zeros, emulation prevention adding a byte per two), so a
// reader of them needs no more of the unit than this.
constexpr std::size_t kSliceHeaderWindow = 512;

// nal_unit_end for a reader of the unit's first window bytes only: the next start code is looked
// for no further than that, and a longer unit counts as that long, so that a slice header is read
// without scanning the picture's data behind it. What a reader of fewer bytes than the window
// reads is the same as with the unit's whole length.
inline std::size_t nal_unit_end_within(const uint8_t *data, std::size_t size, std::size_t header, std::size_t window) {
  const std::size_t bound = size - header > window ? header + window : size;
  return nal_unit_end(data, bound, header);
}

// The payload of the NAL unit whose header is at header, up to its end: {offset, bytes}, empty
// when the header itself is cut short.
struct Payload {
  std::size_t offset;
  std::size_t size;
};
inline Payload nal_payload(const uint8_t *data, std::size_t size, std::size_t header, Codec codec) {
  const std::size_t end = nal_unit_end(data, size, header);
  const std::size_t begin = header + nal_header_size(codec);
  return begin <= end ? Payload{begin, end - begin} : Payload{end, 0};
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The span of a parameter set NAL unit that starts at header and ends at the next start code
// (end): its trailing zero bytes (trailing_zero_8bits, a 4-byte start code's first zero) are
// left out, never its header.
inline Span trim_trailing_zeros(const uint8_t *data, std::size_t header, std::size_t end) {
  while (end > header + 1 && data[end - 1] == 0) --end;
  return {header, end};
}

// The parameter sets among the NAL units before an access unit's first slice: slot_of(type)
// names the span a parameter set of that type goes into (nullptr for other types), is_slice(type)
// ends the search. Each span runs from the NAL header to the next start code, its trailing zero
// bytes left out; the last set of each type counts. The picture's data behind the first slice
// header is not scanned.
template <class SlotOf, class IsSlice>
void find_sets_before_first_slice(const uint8_t *data, std::size_t size, Codec codec, SlotOf slot_of,
                                  IsSlice is_slice) {
  Span *open = nullptr;  // the set whose end is the next start code
  NalScanner scan(data, size, codec);
  for (NalUnit nal; scan.next(nal);) {
    if (open != nullptr) *open = trim_trailing_zeros(data, open->begin, nal.start);
    open = nullptr;
    if (is_slice(nal.type)) return;
    open = slot_of(nal.type);
    if (open != nullptr) *open = {nal.header, size};
  }
  if (open != nullptr) *open = trim_trailing_zeros(data, open->begin, size);
}

// The picture size a sequence parameter set gives, and how the search for the first one in an
// access unit ended, for either codec.
struct PictureSize {
  int32_t width;
  int32_t height;
};

enum class SpsSearch { kNone, kParsed, kUnparsable };

// A recording's picture size comes from the first sequence parameter set of its video: the first
// search that finds one ends the searching (*pending = false), and when it parsed, its size
// replaces *picture.
inline void take_first_picture_size(SpsSearch search, PictureSize found, bool *pending, PictureSize *picture) {
  if (search == SpsSearch::kParsed) *picture = found;
  if (search != SpsSearch::kNone) *pending = false;
}

}  // namespace vx::annexb
