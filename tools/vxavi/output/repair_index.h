// repair --index: the rebuilt segment of a recorder that was killed goes into its recording's
// index, once. The index is opened as record opens it; the rebuilt file must lie below the index's
// folder (the index names files relative to it); a file the index lists is replaced or refused,
// never listed twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/output_guard.h"
#include "output/segments.h"

namespace vxavi {

class RepairIndex {
 public:
  // index_path: the index; broken: the unclosed file repaired; fixed: the file rebuilt from it.
  // Checks before anything is written: throws Failure when the rebuilt file cannot be listed
  // (outside the index's folder, the broken file listed as closed by its recorder, or rebuilt
  // into another listed file already).
  RepairIndex(const std::string &index_path, const std::string &broken, const std::string &fixed);

  // Lists the rebuilt file (created: as it was made) with its start: the name's time by the
  // recording's pattern, to the millisecond where the index or the file tells it (the frame after
  // the segment before it, or the broken file's last change less its length, within that second),
  // never before the segment before it ends; else the broken file's last change less its length.
  // fps: the rate of the recorder's stamps. The lines it replaces are marked "replaced". Throws
  // Failure when the name no longer leads to the file made.
  // closing and closed (may be empty): a bucket's hooks, as RepairOptions has them.
  void add(const CreatedOutput &created, double fps, uint64_t frames, uint64_t key_frames, double audio_seconds,
           const std::function<bool(SegmentEntry &, const std::string &)> &closing = {},
           const std::function<void(const SegmentEntry &, const std::string &, const std::string &)> &closed = {});
  // How many earlier lines the added one replaced.
  std::size_t replaced() const { return replaced_count_; }

 private:
  std::string index_path_, broken_path_, fixed_path_;  // as the user named them
  IndexFile index_;
  std::string fixed_;   // fixed and broken as the index names them (broken: empty when not below it)
  std::string broken_;
  std::vector<SegmentEntry> listed_;
  std::vector<SegmentEntry> replaced_;
  std::size_t replaced_count_ = 0;
};

}  // namespace vxavi
