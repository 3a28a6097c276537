// What a sequence parameter set tells of a stream's pictures, for either codec: the picture size,
// the profile and level by name, how many pictures may wait for display (the reorder depth), and
// H.265's tier, chroma format and bit depth. The one place that branches on the codec for these,
// so that every command names a profile and a level alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool_surface.h"

namespace vxavi {

struct VideoFormat {
  bool valid = false;
  VideoCodec codec = VideoCodec::kH264;
  int width = 0, height = 0;  // luma samples, cropped (H.264) or inside the conformance window (H.265)
  int profile_idc = 0;
  std::string profile;  // "High", "Main 10", ...; "profile N" for one without a name here
  int level_idc = 0;    // as coded: 10 x the level for H.264, 30 x for H.265
  double level = 0;     // the level's number: 3.1, 4
  int level_decimals = 0;  // 0 for a whole level, 1 otherwise: printed "4", "4.1", "3.1"
  int reorder_depth = 0;   // pictures that may wait for the display of a later one
  // H.264 only: constraint_set0..5 in bits 7..2, as the byte after profile_idc holds them.
  int constraint_flags = 0;
  // H.265 only.
  bool high_tier = false;
  int chroma_format_idc = 0;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bit_depth = 0;          // of luma
  bool interlaced_source = false;
};

// The format from an SPS NAL unit of the codec (its header first, up to its end); invalid when
// the unit cannot be read.
VideoFormat video_format_of_sps(VideoCodec codec, const uint8_t *nal, std::size_t size);
// The format from the SPS in front of an access unit's first slice; invalid when there is none.
VideoFormat video_format_of_access_unit(VideoCodec codec, const uint8_t *access_unit, std::size_t size);

// The level as the reports print it: "4", "4.1", "3.1".
std::string level_text(const VideoFormat &f);
// "4:2:0" and the like.
const char *chroma_name(int chroma_format_idc);

// The parameter sets in front of an access unit's first slice, as spans of NAL units (header
// first); vps only for H.265, empty spans for the sets it lacks.
struct ParameterSetNals {
  Span vps{0, 0};
  Span sps{0, 0};
  Span pps{0, 0};
};
ParameterSetNals parameter_set_nals(VideoCodec codec, const uint8_t *access_unit, std::size_t size);

}  // namespace vxavi
