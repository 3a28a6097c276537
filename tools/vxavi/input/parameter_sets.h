// The parameter sets in force along a stream (H.264 SPS and PPS, H.265 also the VPS), so that a
// file that starts in the middle of a stream can begin with them: cameras often send them once,
// at the start only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tool_surface.h"

namespace vxavi {

class ParameterSets {
 public:
  // The codec whose NAL units the sets are; H.264 unless set (before the first observe).
  // Sets kept for another codec are dropped.
  void set_codec(VideoCodec codec) {
    if (codec == codec_) return;
    codec_ = codec;
    vps_.clear();
    sps_.clear();
    pps_.clear();
  }
  VideoCodec codec() const { return codec_; }
  // Notes the parameter sets before an access unit's first slice; the last of each is kept.
  void observe(const uint8_t *access_unit, std::size_t size);
  bool known() const { return !sps_.empty() && !pps_.empty() && (codec_ != VideoCodec::kH265 || !vps_.empty()); }
  std::size_t size() const { return vps_.size() + sps_.size() + pps_.size(); }
  // The kept SPS as a NAL unit (header first), and all sets in Annex-B form (each behind a
  // four-byte start code, the VPS first), as a muxer takes them for its codec configuration.
  const uint8_t *sps_nal() const { return sps_.empty() ? nullptr : sps_.data() + 4; }
  std::size_t sps_nal_size() const { return sps_.empty() ? 0 : sps_.size() - 4; }
  std::vector<uint8_t> annex_b() const;

  // The access unit with the kept sets it lacks put in front (behind an access unit
  // delimiter, which must stay first); an empty vector when it lacks neither or none are known.
  // The unit's own NAL units are left as they are.
  std::vector<uint8_t> complete(const uint8_t *access_unit, std::size_t size) const;

 private:
  VideoCodec codec_ = VideoCodec::kH264;
  std::vector<uint8_t> vps_;  // H.265 only
  std::vector<uint8_t> sps_;  // with its 4-byte start code
  std::vector<uint8_t> pps_;
};

}  // namespace vxavi
