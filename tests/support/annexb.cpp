/*
 * Assembles small Annex B streams from hand-written NAL units and cuts whole streams into access
 * units. The cutting is left to the library's H.264 and H.265 scanners, whose offset spans are
 * turned into vectors that own their bytes.
 */
#include "support/annexb.h"

#include "h264/h264_scan.h"
#include "h265/h265_scan.h"

namespace vxtest {

std::vector<uint8_t> nal_unit(int type, const std::vector<uint8_t> &body, bool four_byte_start) {
  std::vector<uint8_t> b = four_byte_start ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{0, 0, 1};
  // Type 5 gives 0x65. The type must stay within 0 to 31, or it spills into the upper header bits;
  // body goes in unescaped, so any emulation prevention must already be there.
  b.push_back(static_cast<uint8_t>(0x60 | type));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

// Spans are half-open byte offsets and must come from this same stream.
std::vector<std::vector<uint8_t>> copies(const std::vector<uint8_t> &stream, const std::vector<vx::annexb::Span> &spans) {
  std::vector<std::vector<uint8_t>> units;
  for (const vx::annexb::Span &u : spans)
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(u.begin),
                       stream.begin() + static_cast<std::ptrdiff_t>(u.end));
  return units;
}

}  // namespace

std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream) {
  return copies(stream, vx::h264::split_access_units(stream.data(), stream.size()));
}

std::vector<std::vector<uint8_t>> split_h265_access_units(const std::vector<uint8_t> &stream) {
  return copies(stream, vx::h265::split_access_units(stream.data(), stream.size()));
}

bool is_idr_access_unit(const std::vector<uint8_t> &au) { return vx::h264::is_idr_access_unit(au.data(), au.size()); }

}  // namespace vxtest
