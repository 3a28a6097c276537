// An H.264 or H.265 Annex-B elementary stream read whole: its codec, told from its NAL units, and
// its access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/video_codec.h"

namespace vxavi {

struct ElementaryStream {
  VideoCodec codec = VideoCodec::kH264;
  std::vector<uint8_t> bytes;
  std::vector<Span> units;  // access units, in decoding order
  const uint8_t *unit_data(std::size_t i) const { return bytes.data() + units[i].begin; }
  std::size_t unit_size(std::size_t i) const { return units[i].end - units[i].begin; }
  // Whether unit i is a key frame by the key-frame rule (an IDR picture or an I picture behind a
  // recovery point; H.265: an IRAP picture), and whether it is a random access one (IDR; IRAP).
  bool key_picture(std::size_t i) const { return is_key_picture(codec, unit_data(i), unit_size(i)); }
  bool random_access(std::size_t i) const { return is_random_access(codec, unit_data(i), unit_size(i)); }
};

// Throws Failure when the file cannot be read or holds no access units.
ElementaryStream read_elementary_stream(const std::string &path);

}  // namespace vxavi
