// keep_free: the bytes the storage's file system keeps free, across all cameras. When less is
// free, the oldest segments of any camera go first (by the start of their index lines), removed
// as the keep rules remove them (output/retention.h: only files serve made, by their identity),
// never a camera's newest segment.
#pragma once

#include <cstdint>
#include <mutex>

#include "serve/config.h"

namespace vxavi::serve {

class StorageBudget {
 public:
  explicit StorageBudget(const ServeConfig &config) : config_(config) {}
  // Removes segments until keep_free bytes are free or none may go; the bytes freed. Any thread
  // may call it (one at a time runs).
  uint64_t enforce(int64_t now_ms);

 private:
  const ServeConfig &config_;
  std::mutex m_;
};

}  // namespace vxavi::serve
