/*
 * Works out where each picture stands in display order from the parameter sets and the first slice
 * header of its access unit. PictureOrder::next walks the NAL units, stores each SPS and PPS by
 * id, then goes from slice to PPS to SPS, because those sets decide which header fields exist and
 * how wide they are. The counts build on state left by earlier pictures, so access units must come
 * in decoding order, one call each. reorder_depth stands apart and needs only an SPS.
 */
#include "h264/h264_poc.h"

#include "annexb/field_reader.h"
#include "h264/h264_scan.h"

namespace vx::h264 {

namespace {

using annexb::FieldReader;

// MaxDpbMbs of each level (Table A-1), by level_idc; level_idc 9 is level 1b.
struct LevelDpb {
  int level_idc;
  int64_t max_dpb_mbs;
};
constexpr LevelDpb kLevelDpb[] = {
    {9, 396},     {10, 396},    {11, 900},    {12, 2376},   {13, 2376},   {20, 2376},   {21, 4752},
    {22, 8100},   {30, 8100},   {31, 18000},  {32, 20480},  {40, 32768},  {41, 32768},  {42, 34816},
    {50, 110400}, {51, 184320}, {52, 184320}, {60, 696320}, {61, 696320}, {62, 696320},
};

constexpr int kMaxDpbFrames = 16;

// a + b and a * b held inside the 64-bit range: hostile parameter sets may ask for more.
int64_t add_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  // Numbers of opposite sign cannot overflow when added, so the sign of a alone picks the limit.
  if (__builtin_add_overflow(a, b, &r)) return a > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t mul_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  // Overflow rules out a zero factor, so comparing the signs gives the sign of the true product.
  if (__builtin_mul_overflow(a, b, &r)) return (a > 0) == (b > 0) ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

PpsInfo parse_pps(const uint8_t *nal, std::size_t size) {
  PpsInfo pps;
  if (nal == nullptr || size < 2 || nal_unit_type(nal[0]) != kNalPps) return pps;
  FieldReader r(nal + 1, size - 1);
  const uint32_t pps_id = r.ue();
  const uint32_t sps_id = r.ue();
  r.u(1);  // entropy_coding_mode_flag
  const bool bottom_present = r.u(1) != 0;
  // PictureOrder uses these ids as indexes into 32 SPS and 256 PPS slots, so a larger one must not
  // come out as valid.
  if (!r.ok() || pps_id > 255 || sps_id > 31) return pps;
  pps.pps_id = static_cast<int>(pps_id);
  pps.sps_id = static_cast<int>(sps_id);
  pps.bottom_field_pic_order_in_frame_present = bottom_present;
  pps.valid = true;
  return pps;
}

// Needed ahead of parse_slice_header: the fields up to this id can be read without any parameter
// set, those behind it cannot.
int slice_pps_id(const uint8_t *nal, std::size_t size) {
  if (nal == nullptr || size < 2) return -1;
  FieldReader r(nal + 1, size - 1);
  r.ue();  // first_mb_in_slice
  r.ue();  // slice_type
  const uint32_t pps_id = r.ue();
  return r.ok() && pps_id <= 255 ? static_cast<int>(pps_id) : -1;
}

bool parse_slice_header(const uint8_t *nal, std::size_t size, const SpsInfo &sps, const PpsInfo &pps, SliceHeader *out) {
  if (nal == nullptr || size < 2 || out == nullptr || !sps.valid || !pps.valid) return false;
  const int type = nal_unit_type(nal[0]);
  if (!is_slice_type(type)) return false;
  SliceHeader h;
  // Header byte 0x65 gives (0x65 >> 5) & 3 = 3, with type 5: an IDR slice used for reference.
  h.nal_ref_idc = (nal[0] >> 5) & 3;
  h.idr = type == kNalSliceIdr;
  FieldReader r(nal + 1, size - 1);
  h.first_mb_in_slice = r.ue();
  const uint32_t slice_type = r.ue();
  const uint32_t pps_id = r.ue();
  if (!r.ok() || slice_type > 9 || static_cast<int>(pps_id) != pps.pps_id) return false;
  h.slice_type = static_cast<int>(slice_type);
  h.pps_id = static_cast<int>(pps_id);
  if (sps.separate_colour_plane) r.u(2);  // colour_plane_id
  // The width comes from the SPS alone, so reading with the wrong one would shift every later
  // field.
  h.frame_num = r.u(sps.log2_max_frame_num);
  if (!sps.frame_mbs_only) {
    h.field_pic = r.u(1) != 0;
    if (h.field_pic) h.bottom_field = r.u(1) != 0;
  }
  if (h.idr) r.ue();  // idr_pic_id
  if (sps.pic_order_cnt_type == 0) {
    h.pic_order_cnt_lsb = r.u(sps.log2_max_pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present && !h.field_pic)
      h.delta_pic_order_cnt_bottom = static_cast<int32_t>(r.se());
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
    h.delta_pic_order_cnt[0] = static_cast<int32_t>(r.se());
    if (pps.bottom_field_pic_order_in_frame_present && !h.field_pic)
      h.delta_pic_order_cnt[1] = static_cast<int32_t>(r.se());
  }
  // The caller's struct is written only past this check, so a header cut short leaves it as it
  // was.
  if (!r.ok()) return false;
  *out = h;
  return true;
}

int reorder_depth(const SpsInfo &sps) {
  if (sps.max_num_reorder_frames >= 0) return sps.max_num_reorder_frames;
  if (sps.pic_order_cnt_type == 2 || sps.profile_idc == 66) return 0;
  if (sps.max_dec_frame_buffering >= 0) return sps.max_dec_frame_buffering;
  const int64_t frame_mbs = int64_t{sps.width_mbs} * sps.height_mbs;
  for (const LevelDpb &l : kLevelDpb) {
    if (l.level_idc != sps.level_idc || frame_mbs <= 0) continue;
    // 1920 x 1080 at level_idc 40 is 120 x 68 = 8160 macroblocks, and 32768 / 8160 gives 4 frames.
    const int64_t frames = l.max_dpb_mbs / frame_mbs;
    return static_cast<int>(frames < 1 ? 1 : frames > kMaxDpbFrames ? kMaxDpbFrames : frames);
  }
  // A level outside the table or an empty frame size ends here, with the upper bound.
  return kMaxDpbFrames;
}

PictureOrder::Picture PictureOrder::next(const uint8_t *data, std::size_t size) {
  Picture pic;
  NalScanner scan(data, size);
  for (NalUnit nal; scan.next(nal);) {
    // A slice is read only as far as its header: its picture data (nearly all of the access
    // unit) is not scanned.
    const std::size_t end = is_slice_type(nal.type) ? annexb::nal_unit_end_within(data, size, nal.header, annexb::kSliceHeaderWindow)
                                                    : nal_unit_end(data, size, nal.header);
    const uint8_t *unit = data + nal.header;
    const std::size_t unit_size = end - nal.header;
    if (nal.type == kNalSps) {
      const SpsInfo sps = parse_sps(unit, unit_size);
      // A set that does not parse leaves the earlier one with its id in force.
      if (sps.valid) sps_[static_cast<std::size_t>(sps.sps_id)] = sps;
      continue;
    }
    if (nal.type == kNalPps) {
      const PpsInfo pps = parse_pps(unit, unit_size);
      if (pps.valid) pps_[static_cast<std::size_t>(pps.pps_id)] = pps;
      continue;
    }
    if (!is_slice_type(nal.type)) continue;
    const int pps_id = slice_pps_id(unit, unit_size);
    // This return and the two below come before any carried count changes, so the next access unit
    // goes on from the last readable picture.
    if (pps_id < 0) return pic;
    const PpsInfo &pps = pps_[static_cast<std::size_t>(pps_id)];
    if (!pps.valid) return pic;
    const SpsInfo &sps = sps_[static_cast<std::size_t>(pps.sps_id)];
    SliceHeader h;
    if (!parse_slice_header(unit, unit_size, sps, pps, &h)) return pic;
    // Points into sps_, so a later SPS with the same id changes what sps() shows.
    last_sps_ = &sps;
    const int64_t max_frame_num = int64_t{1} << sps.log2_max_frame_num;
    int64_t top = 0, bottom = 0;
    // FrameNumOffset for types 1 and 2: the frame numbers' wraps counted since the last IDR.
    int64_t frame_num_offset = 0;
    // A frame_num below the previous one means a wrap: with a maximum of 16, 15 followed by 0
    // raises the offset from 0 to 16. An equal number is no wrap.
    if (!h.idr && any_)
      frame_num_offset = prev_frame_num_ > h.frame_num ? add_sat(prev_frame_num_offset_, max_frame_num) : prev_frame_num_offset_;
    if (sps.pic_order_cnt_type == 0) {
      if (h.idr) {
        prev_poc_msb_ = 0;
        prev_poc_lsb_ = 0;
      }
      const int64_t max_lsb = int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
      const int64_t lsb = h.pic_order_cnt_lsb;
      int64_t msb = prev_poc_msb_;
      // The low bits wrap, so a jump of half the range or more counts as a crossing. With max_lsb
      // 16 and msb 0, 14 followed by 2 gives msb 16 and order 18; a following 14 (if 2 was a
      // reference) drops msb back to 0.
      if (lsb < prev_poc_lsb_ && prev_poc_lsb_ - lsb >= max_lsb / 2) msb = add_sat(prev_poc_msb_, max_lsb);
      else if (lsb > prev_poc_lsb_ && lsb - prev_poc_lsb_ > max_lsb / 2) msb = add_sat(prev_poc_msb_, -max_lsb);
      top = add_sat(msb, lsb);
      bottom = h.field_pic ? top : add_sat(top, h.delta_pic_order_cnt_bottom);
      // Later pictures are measured against the last reference picture, so a non-reference one
      // must not move this state.
      if (h.nal_ref_idc != 0) {
        prev_poc_msb_ = msb;
        prev_poc_lsb_ = lsb;
      }
    } else if (sps.pic_order_cnt_type == 1) {
      const int cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
      int64_t abs_frame_num = cycle != 0 ? add_sat(frame_num_offset, h.frame_num) : 0;
      if (h.nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
      int64_t expected = 0;
      if (abs_frame_num > 0) {
        int64_t per_cycle = 0;
        for (int i = 0; i < cycle; ++i) per_cycle += sps.offset_for_ref_frame[i];
        // With offsets 2 and 4 per cycle and abs_frame_num 5, two full cycles give 12 and the
        // first offset adds 2, so expected is 14. A cycle of 0 keeps abs_frame_num at 0 and never
        // reaches this division.
        const int64_t cycle_count = (abs_frame_num - 1) / cycle;
        const int64_t in_cycle = (abs_frame_num - 1) % cycle;
        expected = mul_sat(cycle_count, per_cycle);
        for (int64_t i = 0; i <= in_cycle; ++i) expected = add_sat(expected, sps.offset_for_ref_frame[i]);
      }
      if (h.nal_ref_idc == 0) expected = add_sat(expected, sps.offset_for_non_ref_pic);
      if (!h.field_pic) {
        top = add_sat(expected, h.delta_pic_order_cnt[0]);
        bottom = add_sat(add_sat(top, sps.offset_for_top_to_bottom_field), h.delta_pic_order_cnt[1]);
      } else if (!h.bottom_field) {
        top = bottom = add_sat(expected, h.delta_pic_order_cnt[0]);
      } else {
        top = bottom = add_sat(add_sat(expected, sps.offset_for_top_to_bottom_field), h.delta_pic_order_cnt[0]);
      }
    } else {
      int64_t temp = 0;
      if (!h.idr) {
        // Display order follows decoding order here: frame number 3 gives 6 for a reference
        // picture and 5 for a non-reference one.
        temp = mul_sat(2, add_sat(frame_num_offset, h.frame_num));
        if (h.nal_ref_idc == 0) temp = add_sat(temp, -1);
      }
      top = bottom = temp;
    }
    prev_frame_num_offset_ = frame_num_offset;
    prev_frame_num_ = h.frame_num;
    any_ = true;
    pic.order = top < bottom ? top : bottom;
    pic.idr = h.idr;
    pic.valid = true;
    return pic;
  }
  return pic;
}

}  // namespace vx::h264
