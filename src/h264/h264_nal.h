// Finding the NAL units of an H.264 Annex-B access unit by their start codes.
#pragma once

#include <cstdint>

namespace vx::h264 {

// The offset of the NAL header byte behind the first start code 00 00 01 that begins at or after
// from, or -1 when there is none with a header byte behind it.
int32_t next_nal_unit(const uint8_t *data, int32_t length, int32_t from);

constexpr int kNalSlice = 1;     // coded slice of a non-IDR picture
constexpr int kNalIdrSlice = 5;  // coded slice of an IDR picture
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;

inline int nal_unit_type(uint8_t header) { return header & 0x1F; }
inline bool is_slice(int type) { return type >= kNalSlice && type <= kNalIdrSlice; }

}  // namespace vx::h264
