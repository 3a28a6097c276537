/*
 * Keeps the latest parameter sets seen in a stream and puts them into access units that lack them.
 * observe() must see the units that carry the sets first; until every set the codec needs is kept,
 * complete() returns nothing. Sets are stored with their start codes, so joining them is plain
 * concatenation.
 */
#include "input/parameter_sets.h"

#include <algorithm>

#include "cli/tool.h"
#include "input/video_format.h"

namespace vxavi {

namespace {

struct Nal {
  std::size_t begin;   // the start code
  std::size_t header;  // the NAL header byte
  std::size_t end;
  int type;
};

// The NAL units of an Annex-B access unit with their ends.
std::vector<Nal> nal_units(const uint8_t *d, std::size_t n, VideoCodec codec) {
  std::vector<Nal> units;
  NalScanner scan(d, n, codec);
  for (NalUnit u; scan.next(u);) {
    // Each unit is first taken to run to the end of the data, then cut back when the next one
    // starts, so the last keeps the full length.
    if (!units.empty()) units.back().end = u.start;
    units.push_back({u.start, u.header, n, u.type});
  }
  return units;
}

// A NAL unit (from its header byte) behind a four-byte start code.
std::vector<uint8_t> with_four_byte_code(const uint8_t *d, Span nal) {
  // The code is 00 00 00 01 whatever length the stream used, because sps_nal() skips exactly four
  // bytes.
  std::vector<uint8_t> out(4 + (nal.end - nal.begin), 0);
  out[3] = 1;
  std::copy(d + nal.begin, d + nal.end, out.begin() + 4);
  return out;
}

}  // namespace

void ParameterSets::observe(const uint8_t *access_unit, std::size_t size) {
  const ParameterSetNals sets = parameter_set_nals(codec_, access_unit, size);
  // An empty span means the unit carries no such set, and the one kept earlier stays in force.
  if (sets.vps.end > sets.vps.begin) vps_ = with_four_byte_code(access_unit, sets.vps);
  if (sets.sps.end > sets.sps.begin) sps_ = with_four_byte_code(access_unit, sets.sps);
  if (sets.pps.end > sets.pps.begin) pps_ = with_four_byte_code(access_unit, sets.pps);
}

std::vector<uint8_t> ParameterSets::annex_b() const {
  std::vector<uint8_t> out = vps_;
  out.insert(out.end(), sps_.begin(), sps_.end());
  out.insert(out.end(), pps_.begin(), pps_.end());
  return out;
}

std::vector<uint8_t> ParameterSets::complete(const uint8_t *access_unit, std::size_t size) const {
  if (!known()) return {};
  const bool h265 = codec_ == VideoCodec::kH265;
  // H.264 has no VPS, so it counts as present and is never inserted.
  bool has_vps = !h265, has_sps = false, has_pps = false;
  std::size_t insert_at = 0;
  const std::vector<Nal> units = nal_units(access_unit, size, codec_);
  for (const Nal &u : units) {
    has_vps = has_vps || u.type == hevc::kNalVps;
    has_sps = has_sps || u.type == (h265 ? hevc::kNalSps : kNalSps);
    has_pps = has_pps || u.type == (h265 ? hevc::kNalPps : kNalPps);
  }
  if (has_vps && has_sps && has_pps) return {};
  // Without a leading delimiter the sets go in at 0. With one that ends at byte 6, the output is
  // those six bytes, the missing sets, then the rest.
  if (!units.empty() && units.front().type == (h265 ? hevc::kNalAccessUnitDelimiter : kNalAccessUnitDelimiter))
    insert_at = units.front().end;
  std::vector<uint8_t> out(access_unit, access_unit + insert_at);
  if (!has_vps) out.insert(out.end(), vps_.begin(), vps_.end());
  if (!has_sps) out.insert(out.end(), sps_.begin(), sps_.end());
  if (!has_pps) out.insert(out.end(), pps_.begin(), pps_.end());
  out.insert(out.end(), access_unit + insert_at, access_unit + size);
  return out;
}

}  // namespace vxavi
