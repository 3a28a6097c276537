// How soon a camera is tried again after a failed connect or a dropped connection: exponential
// backoff with jitter, so that a camera that accepts and drops at once is never flooded and many
// cameras that fail together do not come back in step. Pure: the caller gives the times and the
// random numbers, so that the schedule is tested as a table.
#pragma once

#include <cstdint>

namespace vxavi::serve {

struct BackoffPolicy {
  int64_t first_ms = 1000;            // the first retry
  int64_t max_ms = 30000;             // no wait is longer
  int64_t reset_after_ms = 30000;     // video delivered this long on one connection forgives the failures
  double jitter = 0.25;               // each wait grows by up to this share, never shrinks
};

// The wait before the next attempt after the given number of failures in a row (1 for the
// first), with unit in [0, 1) picking the jitter: first_ms x 2^(failures-1) x (1 + jitter x unit),
// at most max_ms.
int64_t backoff_delay_ms(const BackoffPolicy &p, uint32_t failures, double unit);

// The failures in a row of one camera.
class Backoff {
 public:
  explicit Backoff(BackoffPolicy p = {}) : p_(p) {}
  // A connection was made at now_ms (video not yet seen).
  void connected(int64_t now_ms);
  // A whole video record arrived at now_ms on the connection.
  void video(int64_t now_ms);
  // The attempt failed or the connection ended at now_ms: the wait before the next attempt.
  int64_t failed(int64_t now_ms, double unit);
  uint32_t failures() const { return failures_; }

 private:
  BackoffPolicy p_;
  uint32_t failures_ = 0;
  int64_t video_since_ = -1;  // first video of the current connection
};

}  // namespace vxavi::serve
