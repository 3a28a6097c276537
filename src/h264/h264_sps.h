// The picture size that an H.264 sequence parameter set describes, for the AVI header.
#pragma once

#include <cstdint>

namespace vx::h264 {

struct PictureSize {
  int32_t width;
  int32_t height;
};

// Parses the sequence parameter set whose NAL unit payload (behind the header byte, up to the NAL
// unit's end) starts at rbsp, with size bytes, up to its frame cropping; emulation-prevention
// bytes are skipped (rbsp_reader.h). False, with size untouched,
// when it cannot be parsed (cut short, a value out of its range) or gives a picture that no
// level allows (more than 139,264 macroblocks or 1,055 in one direction) or none at all.
bool parse_sps_picture_size(const uint8_t *rbsp, int32_t size, PictureSize *picture);

enum class SpsSearch { kNone, kParsed, kUnparsable };

// Looks for a sequence parameter set among the NAL units of an access unit in front of its first
// slice (where one may stand) and parses the first one found.
SpsSearch find_sps_picture_size(const uint8_t *data, int32_t length, PictureSize *picture);

// The picture size of a recording comes from the first sequence parameter set of its video: while
// *pending, the access unit is searched; the first one found ends the search (*pending = false),
// and when it parses, its size replaces *picture (otherwise the size stays as it was).
void take_first_sps_picture_size(const uint8_t *data, int32_t length, bool *pending, PictureSize *picture);

}  // namespace vx::h264
