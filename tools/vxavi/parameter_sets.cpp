/*
 * Keeps the latest SPS and PPS of an H.264 stream and puts them into access units that lack them.
 * observe stores copies as units pass; complete builds a new access unit from those copies and
 * returns an empty vector when it has nothing to add or the sets are not known yet.
 */
#include "parameter_sets.h"

#include <algorithm>

namespace vxavi {

namespace {

constexpr uint8_t kNalAud = 9;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

struct Nal {
  std::size_t begin;    // the start code
  std::size_t payload;  // the NAL header byte
  std::size_t end;
  uint8_t type;
};

// The NAL units of an Annex-B access unit, with 3- and 4-byte start codes.
std::vector<Nal> nal_units(const uint8_t *d, std::size_t n) {
  std::vector<std::size_t> starts;  // start code positions
  std::vector<std::size_t> heads;   // first byte after each start code
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      // A zero before the 3-byte code belongs to a 4-byte code, so the unit starts there and the
      // previous one ends before it.
      starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
      heads.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<Nal> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
    // Two start codes in a row, or one at the very end, leave no header byte to read.
    if (heads[k] >= end) continue;
    // The low five bits hold the type: 0x67 gives 7, an SPS.
    units.push_back({starts[k], heads[k], end, static_cast<uint8_t>(d[heads[k]] & 0x1F)});
  }
  return units;
}

std::vector<uint8_t> with_four_byte_code(const uint8_t *d, const Nal &u) {
  std::vector<uint8_t> out(4 + (u.end - u.payload), 0);
  out[3] = 1;
  std::copy(d + u.payload, d + u.end, out.begin() + 4);
  return out;
}

}  // namespace

void ParameterSets::observe(const uint8_t *access_unit, std::size_t size) {
  for (const Nal &u : nal_units(access_unit, size)) {
    if (u.type == kNalSps) sps_ = with_four_byte_code(access_unit, u);
    else if (u.type == kNalPps) pps_ = with_four_byte_code(access_unit, u);
  }
}

std::vector<uint8_t> ParameterSets::complete(const uint8_t *access_unit, std::size_t size) const {
  if (!known()) return {};
  bool has_sps = false, has_pps = false;
  std::size_t insert_at = 0;
  const std::vector<Nal> units = nal_units(access_unit, size);
  for (const Nal &u : units) {
    has_sps = has_sps || u.type == kNalSps;
    has_pps = has_pps || u.type == kNalPps;
  }
  if (has_sps && has_pps) return {};
  // An access unit delimiter must stay first, so the sets go right after it, otherwise at the very
  // start.
  if (!units.empty() && units.front().type == kNalAud) insert_at = units.front().end;
  std::vector<uint8_t> out(access_unit, access_unit + insert_at);
  if (!has_sps) out.insert(out.end(), sps_.begin(), sps_.end());
  if (!has_pps) out.insert(out.end(), pps_.begin(), pps_.end());
  out.insert(out.end(), access_unit + insert_at, access_unit + size);
  return out;
}

}  // namespace vxavi
