/*
 * Turns an H.264 or H.265 SPS into one VideoFormat. An access unit goes through parameter_set_nals
 * to find the SPS span, then video_format_of_sps parses it with the codec's own parser, and
 * common_fields fills what both have. A null, empty, missing or unparsable SPS gives a result with
 * the codec set and valid false.
 */
#include "input/video_format.h"

#include <cstdio>

namespace vxavi {

namespace {

// A template because the two parsers return unrelated SpsInfo types that share these field names.
template <class Sps>
void common_fields(const Sps &sps, const char *name, int level_unit, VideoFormat &f) {
  f.valid = true;
  f.width = sps.width;
  f.height = sps.height;
  f.profile_idc = sps.profile_idc;
  f.profile = name != nullptr ? name : "profile " + std::to_string(sps.profile_idc);
  f.level_idc = sps.level_idc;
  f.level = static_cast<double>(sps.level_idc) / level_unit;
  // H.264 level_idc 31 with unit 10 and H.265 level_idc 93 with unit 30 both give 3.1 and one
  // decimal; 120 with unit 30 gives 4 and none.
  f.level_decimals = sps.level_idc % level_unit == 0 ? 0 : 1;
}

}  // namespace

VideoFormat video_format_of_sps(VideoCodec codec, const uint8_t *nal, std::size_t size) {
  VideoFormat f;
  f.codec = codec;
  if (nal == nullptr || size == 0) return f;
  if (codec == VideoCodec::kH265) {
    const hevc::SpsInfo sps = hevc::parse_sps(nal, size);
    if (!sps.valid) return f;
    common_fields(sps, hevc::profile_name(sps), 30, f);
    f.reorder_depth = sps.max_num_reorder_pics;
    f.high_tier = sps.high_tier;
    f.chroma_format_idc = sps.chroma_format_idc;
    f.bit_depth = sps.bit_depth_luma;
    f.interlaced_source = sps.interlaced_source;
    return f;
  }
  const SpsInfo sps = parse_sps(nal, size);
  if (!sps.valid) return f;
  common_fields(sps, profile_name(sps), 10, f);
  f.reorder_depth = reorder_depth(sps);
  f.constraint_flags = sps.constraint_flags;
  return f;
}

VideoFormat video_format_of_access_unit(VideoCodec codec, const uint8_t *access_unit, std::size_t size) {
  const ParameterSetNals sets = parameter_set_nals(codec, access_unit, size);
  // An empty span means no SPS was found; returning here also keeps the unsigned size below from
  // wrapping.
  if (sets.sps.end <= sets.sps.begin) {
    VideoFormat f;
    f.codec = codec;
    return f;
  }
  return video_format_of_sps(codec, access_unit + sets.sps.begin, sets.sps.end - sets.sps.begin);
}

std::string level_text(const VideoFormat &f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", f.level_decimals, f.level);
  return text;
}

const char *chroma_name(int chroma_format_idc) {
  static constexpr const char *kChroma[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
  // The mask keeps the index inside the four entries whatever the argument.
  return kChroma[chroma_format_idc & 3];
}

ParameterSetNals parameter_set_nals(VideoCodec codec, const uint8_t *access_unit, std::size_t size) {
  ParameterSetNals n;
  if (codec == VideoCodec::kH265) {
    const hevc::ParameterSetSpans sets = hevc::find_parameter_sets(access_unit, size);
    n.vps = sets.vps;
    n.sps = sets.sps;
    n.pps = sets.pps;
  } else {
    const ParameterSetSpans sets = find_parameter_sets(access_unit, size);
    n.sps = sets.sps;
    n.pps = sets.pps;
  }
  return n;
}

}  // namespace vxavi
