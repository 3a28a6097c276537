// Picture order counts: where each picture of a stream in decoding order stands in display order.
// The picture parameter set and the slice header are read as far as the counts need (with
// rbsp_reader.h), and the counts of pictures order count types 0, 1 and 2 are reckoned from them
// and the sequence parameter set (h264_sps.h), picture by picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "h264/h264_sps.h"

namespace vx::h264 {

// What a picture parameter set says that slice headers need before their order count fields.
struct PpsInfo {
  int pps_id = 0;
  int sps_id = 0;
  bool bottom_field_pic_order_in_frame_present = false;
  bool valid = false;
};

// A whole PPS NAL unit, header byte included; valid is false when it is none or does not parse.
PpsInfo parse_pps(const uint8_t *nal, std::size_t size);

// A slice header up to its order count fields.
struct SliceHeader {
  int nal_ref_idc = 0;
  bool idr = false;
  uint32_t first_mb_in_slice = 0;
  int slice_type = 0;
  int pps_id = 0;
  uint32_t frame_num = 0;
  bool field_pic = false;
  bool bottom_field = false;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
};

// Reads the header of the slice NAL unit nal (header byte included) whose PPS and SPS are given
// (pps.sps_id names the SPS; the caller looks both up by pps_id, see slice_pps_id). False when the
// header is cut short or out of range.
bool parse_slice_header(const uint8_t *nal, std::size_t size, const SpsInfo &sps, const PpsInfo &pps, SliceHeader *out);

// The pic_parameter_set_id of a slice NAL unit, or -1 when it cannot be read.
int slice_pps_id(const uint8_t *nal, std::size_t size);

// How many frames may come after a frame in decoding order and before it in display order: the
// VUI's max_num_reorder_frames; else none for order count type 2 and the Baseline profiles (no B
// slices); else as many as the level's picture buffer holds (at most 16).
int reorder_depth(const SpsInfo &sps);

// The order count of each access unit in decoding order. Keeps the parameter sets it has seen by
// their ids and the state the counts carry from picture to picture. Memory management operation 5
// (which restarts the counts without an IDR picture) is not looked for; encoders for cameras do
// not use it.
class PictureOrder {
 public:
  struct Picture {
    int64_t order = 0;      // the picture's order count (the smaller of a frame's two fields)
    bool idr = false;       // the counts start afresh here: no later picture goes before it
    bool valid = false;     // false: the access unit holds no slice whose header could be read
  };

  // Reads the parameter sets and the first slice of one Annex-B access unit.
  Picture next(const uint8_t *access_unit, std::size_t size);

  // The SPS in force for the last picture (nullptr before one).
  const SpsInfo *sps() const { return last_sps_; }

 private:
  std::array<SpsInfo, 32> sps_{};
  std::array<PpsInfo, 256> pps_{};
  const SpsInfo *last_sps_ = nullptr;
  // Carried between pictures (8.2.1).
  int64_t prev_poc_msb_ = 0;
  int64_t prev_poc_lsb_ = 0;
  int64_t prev_frame_num_offset_ = 0;
  uint32_t prev_frame_num_ = 0;
  bool any_ = false;
};

}  // namespace vx::h264
