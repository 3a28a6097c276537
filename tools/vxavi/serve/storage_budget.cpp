#include "serve/storage_budget.h"

#include <memory>
#include <set>
#include <vector>

#include "output/retention.h"
#include "output/segments.h"
#include "serve/camera_writer.h"
#include "serve/log.h"

namespace vxavi::serve {

uint64_t StorageBudget::enforce(int64_t now_ms) {
  if (config_.keep_free == 0) return 0;
  std::lock_guard<std::mutex> lock(m_);
  reported_.resize(config_.cameras.size(), 0);
  uint64_t freed = 0;
  // Per camera, the files left alone at this look because their bucket does not hold them yet.
  std::vector<std::set<std::string>> waiting(config_.cameras.size());
  // Each pass removes one segment: the oldest of all cameras (a bound: no more passes than
  // segments could have been listed since the last check matters little, but a file that cannot
  // go must not make this loop forever).
  for (int pass = 0; pass < 4096 && free_bytes(config_.storage) < config_.keep_free; ++pass) {
    std::unique_ptr<IndexFile> oldest_index;
    SegmentEntry oldest;
    const CameraConfig *owner = nullptr;
    for (std::size_t ci = 0; ci < config_.cameras.size(); ++ci) {
      const CameraConfig &cam = config_.cameras[ci];
      std::unique_ptr<IndexFile> index;
      try {
        index = std::make_unique<IndexFile>(camera_index(config_, cam));
      } catch (const Failure &) {
        continue;
      }
      std::vector<LeftAlone> left;
      const std::vector<SegmentEntry> segs = countable_segments(*index, cam.pattern, &left);
      // The newest stays: it holds what was just recorded. Of the others the oldest goes that
      // the camera's bucket already holds.
      const SegmentEntry *pick = nullptr;
      for (std::size_t i = 0; i + 1 < segs.size() && pick == nullptr; ++i) {
        const std::string path = normal_path(index_target(index->path(), segs[i].file));
        if (waiting_ && waiting_(ci, path)) waiting[ci].insert(path);
        else pick = &segs[i];
      }
      if (pick == nullptr) continue;
      if (owner == nullptr || pick->start_ms < oldest.start_ms) {
        oldest = *pick;
        oldest_index = std::move(index);
        owner = &cam;
      }
    }
    if (owner == nullptr) {
      log_event("", "keep-free", "less than " + std::to_string(config_.keep_free) +
                                     " bytes free, and no camera has a segment that may go");
      break;
    }
    const RemovalResult r = remove_listed(*oldest_index, oldest, now_ms);
    if (r.outcome != Removal::kRemoved) {
      log_event(owner->name, "keep-free", "'" + oldest.file + "' cannot be removed: " + r.why);
      break;
    }
    freed += oldest.bytes;
    log_event(owner->name, "removed", "'" + oldest.file + "' (keep_free: the oldest segment of all cameras)");
  }
  for (std::size_t ci = 0; ci < waiting.size(); ++ci) {
    const std::size_t n = waiting[ci].size();
    if (n == reported_[ci]) continue;
    reported_[ci] = n;
    if (n > 0)
      log_event(config_.cameras[ci].name, "keep-free",
                std::to_string(n) + " old segment(s) are left on the disk although less than " +
                    std::to_string(config_.keep_free) + " bytes are free: they are not in the bucket yet");
    if (report_) report_(ci, n);
  }
  return freed;
}

}  // namespace vxavi::serve
