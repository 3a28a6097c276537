// keep_free: the bytes the storage's file system keeps free, across all cameras. When less is
// free, the oldest segments of any camera go first (by the start of their index lines), removed
// as the keep rules remove them (output/retention.h: only files serve made, by their identity),
// never a camera's newest segment, and never one that still waits for its camera's bucket
// (nothing is deleted locally before the bucket holds it).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "serve/config.h"

namespace vxavi::serve {

class StorageBudget {
 public:
  explicit StorageBudget(const ServeConfig &config) : config_(config) {}
  // Removes segments until keep_free bytes are free or none may go; the bytes freed. Any thread
  // may call it (one at a time runs).
  uint64_t enforce(int64_t now_ms);

  // For cameras with a bucket: whether camera i's segment file at path still waits for it, and
  // where the number of those left alone at a look goes (each look that finds less free; called
  // with 0 for every camera when none was left alone). Set before the cameras start.
  void set_bucket_wait(std::function<bool(std::size_t camera, const std::string &path)> waiting,
                       std::function<void(std::size_t camera, std::size_t left_alone)> report) {
    waiting_ = std::move(waiting);
    report_ = std::move(report);
  }

 private:
  const ServeConfig &config_;
  std::mutex m_;
  std::function<bool(std::size_t, const std::string &)> waiting_;
  std::function<void(std::size_t, std::size_t)> report_;
  std::vector<std::size_t> reported_;  // per camera: what the last look left alone
};

}  // namespace vxavi::serve
