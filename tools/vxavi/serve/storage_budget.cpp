#include "serve/storage_budget.h"

#include <memory>
#include <vector>

#include "output/retention.h"
#include "output/segments.h"
#include "serve/camera_writer.h"
#include "serve/log.h"

namespace vxavi::serve {

uint64_t StorageBudget::enforce(int64_t now_ms) {
  if (config_.keep_free == 0) return 0;
  std::lock_guard<std::mutex> lock(m_);
  uint64_t freed = 0;
  // Each pass removes one segment: the oldest of all cameras (a bound: no more passes than
  // segments could have been listed since the last check matters little, but a file that cannot
  // go must not make this loop forever).
  for (int pass = 0; pass < 4096 && free_bytes(config_.storage) < config_.keep_free; ++pass) {
    std::unique_ptr<IndexFile> oldest_index;
    SegmentEntry oldest;
    const CameraConfig *owner = nullptr;
    for (const CameraConfig &cam : config_.cameras) {
      std::unique_ptr<IndexFile> index;
      try {
        index = std::make_unique<IndexFile>(camera_index(config_, cam));
      } catch (const Failure &) {
        continue;
      }
      std::vector<LeftAlone> left;
      const std::vector<SegmentEntry> segs = countable_segments(*index, cam.pattern, &left);
      // The newest stays: it holds what was just recorded.
      if (segs.size() < 2) continue;
      if (owner == nullptr || segs.front().start_ms < oldest.start_ms) {
        oldest = segs.front();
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
  return freed;
}

}  // namespace vxavi::serve
