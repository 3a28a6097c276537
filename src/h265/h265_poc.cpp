#include "h265/h265_poc.h"

#include <limits>

#include "annexb/field_reader.h"
#include "h265/h265_scan.h"

namespace vx::h265 {

namespace {

using annexb::FieldReader;

// Sub-layer non-reference pictures (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the reserved
// N types): the even types up to 14.
bool is_sub_layer_non_reference(int type) { return type <= 14 && type % 2 == 0; }
bool is_leading(int type) { return type >= 6 && type <= 9; }  // RADL_N/R, RASL_N/R

}  // namespace

PpsInfo parse_pps(const uint8_t *nal, std::size_t size) {
  PpsInfo pps;
  if (nal == nullptr || size <= 2 || nal_unit_type(nal[0]) != kNalPps) return pps;
  FieldReader r(nal + 2, size - 2);
  const uint32_t pps_id = r.ue();
  const uint32_t sps_id = r.ue();
  r.u(1);  // dependent_slice_segments_enabled_flag
  const bool output_flag_present = r.u(1) != 0;
  const uint32_t extra_bits = r.u(3);
  // Both ids later index the stored sets without another check, so they must be in range before
  // valid is set.
  if (!r.ok() || pps_id > 63 || sps_id > 15) return pps;
  pps.pps_id = static_cast<int>(pps_id);
  pps.sps_id = static_cast<int>(sps_id);
  pps.output_flag_present = output_flag_present;
  pps.num_extra_slice_header_bits = static_cast<int>(extra_bits);
  pps.valid = true;
  return pps;
}

PictureOrder::Picture PictureOrder::next(const uint8_t *data, std::size_t size) {
  Picture pic;
  annexb::NalScanner scan = scanner(data, size);
  for (annexb::NalUnit nal; scan.next(nal);) {
    // A slice segment is read only as far as its header: its picture data (nearly all of the
    // access unit) is not scanned.
    const std::size_t end = is_slice_type(nal.type) ? annexb::nal_unit_end_within(data, size, nal.header, annexb::kSliceHeaderWindow)
                                                    : annexb::nal_unit_end(data, size, nal.header);
    const uint8_t *unit = data + nal.header;
    const std::size_t unit_size = end - nal.header;
    if (nal.type == kNalSps) {
      const SpsInfo sps = parse_sps(unit, unit_size);
      if (sps.valid) sps_[static_cast<std::size_t>(sps.sps_id)] = sps;
      continue;
    }
    if (nal.type == kNalPps) {
      const PpsInfo pps = parse_pps(unit, unit_size);
      if (pps.valid) pps_[static_cast<std::size_t>(pps.pps_id)] = pps;
      continue;
    }
    if (nal.type == kNalEndOfSequence) first_ = true;
    if (!is_slice_type(nal.type)) continue;
    if (unit_size < 3) return pic;
    const int temporal_id = (unit[1] & 7) - 1;
    FieldReader r(unit + 2, unit_size - 2);
    if (r.u(1) == 0) return pic;  // first_slice_segment_in_pic_flag: not the picture's first segment
    if (is_irap_type(nal.type) || (nal.type >= 22 && nal.type <= 23)) r.u(1);  // no_output_of_prior_pics_flag
    const uint32_t pps_id = r.ue();
    if (!r.ok() || pps_id > 63 || !pps_[pps_id].valid) return pic;
    const PpsInfo &pps = pps_[pps_id];
    const SpsInfo &sps = sps_[static_cast<std::size_t>(pps.sps_id)];
    if (!sps.valid) return pic;
    r.skip(static_cast<uint64_t>(pps.num_extra_slice_header_bits));  // slice_reserved_flag
    if (r.ue() > 2) return pic;                                       // slice_type
    if (pps.output_flag_present) r.u(1);                              // pic_output_flag
    if (sps.separate_colour_plane) r.u(2);                            // colour_plane_id
    const bool idr = is_idr_type(nal.type);
    const int64_t max_lsb = int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
    const int64_t lsb = idr ? 0 : r.u(sps.log2_max_pic_order_cnt_lsb);
    if (!r.ok()) return pic;
    last_sps_ = &sps;
    // IDR and BLA pictures, and a CRA picture that begins the stream or follows an end of
    // sequence, start the counts afresh (NoRaslOutputFlag).
    const bool restart = is_irap_type(nal.type) && (nal.type <= 20 || first_);
    int64_t poc;
    if (restart) {
      poc = lsb;
      epoch_base_ = highest_ == std::numeric_limits<int64_t>::min() ? 0 : highest_ + max_lsb + 1;
    } else {
      const int64_t prev_lsb = ((prev_tid0_poc_ % max_lsb) + max_lsb) % max_lsb;
      const int64_t prev_msb = prev_tid0_poc_ - prev_lsb;
      int64_t msb = prev_msb;
      if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) msb = prev_msb + max_lsb;
      else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) msb = prev_msb - max_lsb;
      poc = msb + lsb;
    }
    first_ = false;
    if (temporal_id == 0 && !is_leading(nal.type) && !is_sub_layer_non_reference(nal.type)) prev_tid0_poc_ = poc;
    pic.order = epoch_base_ + poc;
    if (pic.order > highest_) highest_ = pic.order;
    pic.valid = true;
    return pic;
  }
  return pic;
}

}  // namespace vx::h265
