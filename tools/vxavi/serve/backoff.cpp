/*
 * Turns the number of failures in a row into a wait, and clears that number once video has kept
 * coming on one connection.
 */
#include "serve/backoff.h"

#include <algorithm>
#include <cmath>

namespace vxavi::serve {

int64_t backoff_delay_ms(const BackoffPolicy &p, uint32_t failures, double unit) {
  // With the default policy, three failures give 2 doublings: 4000 ms, or 4500 with unit 0.5. Six
  // give 32000, cut to 30000.
  const uint32_t doublings = failures == 0 ? 0 : std::min<uint32_t>(failures - 1, 30);
  const double base = static_cast<double>(p.first_ms) * std::ldexp(1.0, static_cast<int>(doublings));
  const double u = std::clamp(unit, 0.0, 1.0);
  const double wait = std::min(base * (1.0 + p.jitter * u), static_cast<double>(p.max_ms));
  return std::max<int64_t>(p.first_ms, static_cast<int64_t>(wait));
}

void Backoff::connected(int64_t) { video_since_ = -1; }

void Backoff::video(int64_t now_ms) {
  // The first record only starts the period; a later one must arrive to clear the failures.
  if (video_since_ < 0) video_since_ = now_ms;
  else if (now_ms - video_since_ >= p_.reset_after_ms) failures_ = 0;
}

int64_t Backoff::failed(int64_t, double unit) {
  video_since_ = -1;
  if (failures_ < UINT32_MAX) ++failures_;
  return backoff_delay_ms(p_, failures_, unit);
}

}  // namespace vxavi::serve
