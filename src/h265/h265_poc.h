// H.265 picture order counts: where each picture of a stream in decoding order stands in display
// order. The picture parameter set and the first slice segment header are read as far as the
// counts need, and the counts are reckoned from them and the sequence parameter set
// (h265_sps.h), picture by picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "h265/h265_sps.h"

namespace vx::h265 {

// What a picture parameter set says that slice segment headers need before their order count.
struct PpsInfo {
  int pps_id = 0;
  int sps_id = 0;
  bool output_flag_present = false;
  int num_extra_slice_header_bits = 0;
  bool valid = false;
};

// A whole PPS NAL unit, header bytes included; valid is false when it is none or does not parse.
PpsInfo parse_pps(const uint8_t *nal, std::size_t size);

// The display key of each access unit in decoding order: its order count, made to rise across
// the whole stream (each restart of the counts, at IDR and BLA pictures and at a CRA picture that
// begins the stream or follows an end of sequence, begins above every key before), so that the
// leading pictures of an IRAP picture (RADL, RASL: order counts below it) still sort between the
// pictures before it and it. Keeps the parameter sets it has seen by their ids and the state the
// counts carry from picture to picture (8.3.1).
class PictureOrder {
 public:
  struct Picture {
    int64_t order = 0;   // the display key
    bool valid = false;  // false: no slice segment whose header could be read
  };

  // Reads the parameter sets and the first slice segment of one Annex-B access unit.
  Picture next(const uint8_t *access_unit, std::size_t size);

  // The SPS in force for the last picture (nullptr before one).
  const SpsInfo *sps() const { return last_sps_; }

 private:
  std::array<SpsInfo, 16> sps_{};
  std::array<PpsInfo, 64> pps_{};
  const SpsInfo *last_sps_ = nullptr;
  bool first_ = true;             // no picture yet, or an end of sequence came: the next IRAP restarts
  int64_t epoch_base_ = 0;        // added to the counts since the last restart
  int64_t highest_ = INT64_MIN;   // the highest key so far
  int64_t prev_tid0_poc_ = 0;     // prevTid0Pic's order count
};

}  // namespace vx::h265
