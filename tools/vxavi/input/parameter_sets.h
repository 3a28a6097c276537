// The H.264 parameter sets in force along a stream, so that a file that starts in the middle of
// a stream can begin with them: cameras often send SPS and PPS once, at the start only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxavi {

class ParameterSets {
 public:
  // Notes the SPS and PPS (NAL types 7 and 8) before an access unit's first slice; the last of
  // each is kept.
  void observe(const uint8_t *access_unit, std::size_t size);
  bool known() const { return !sps_.empty() && !pps_.empty(); }
  std::size_t size() const { return sps_.size() + pps_.size(); }
  // The kept SPS as a NAL unit (header byte first), and both sets in Annex-B form (each behind a
  // four-byte start code), as a muxer takes them for its codec configuration.
  const uint8_t *sps_nal() const { return sps_.empty() ? nullptr : sps_.data() + 4; }
  std::size_t sps_nal_size() const { return sps_.empty() ? 0 : sps_.size() - 4; }
  std::vector<uint8_t> annex_b() const;

  // The access unit with the kept SPS and/or PPS it lacks put in front (behind an access unit
  // delimiter, which must stay first); an empty vector when it lacks neither or none are known.
  // The unit's own NAL units are left as they are.
  std::vector<uint8_t> complete(const uint8_t *access_unit, std::size_t size) const;

 private:
  std::vector<uint8_t> sps_;  // with its 4-byte start code
  std::vector<uint8_t> pps_;
};

}  // namespace vxavi
