/*
 * Stateless arithmetic on unwrapped 90 kHz times, with zero as the answer where there is no usable
 * interval. median_interval() and frame_rates() pass over steps that are zero or negative, so a
 * repeated or backward stamp gives no interval of its own.
 */
#include "timing/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vxavi {

std::string seconds_text(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / kTicksPerSecond);
  return text;
}

int64_t median_interval(const std::vector<int64_t> &times) {
  std::vector<int64_t> d;
  d.reserve(times.size());
  for (std::size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) d.push_back(times[i] - times[i - 1]);
  return median_of(std::move(d));
}

int64_t median_of(std::vector<int64_t> d) {
  if (d.empty()) return 0;
  const auto mid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
  // A partial ordering is enough here, and it reorders only this function's own copy; {3600, 7200}
  // gives 7200.
  std::nth_element(d.begin(), mid, d.end());
  return *mid;
}

int64_t missing_slots(int64_t interval, int64_t median) {
  if (median <= 0 || interval <= median) return 0;
  // An interval of 9000 against 3600 is 2.5, rounds to 3 and leaves 2 missing.
  return std::max<int64_t>(0, std::llround(static_cast<double>(interval) / static_cast<double>(median)) - 1);
}

RateRange frame_rates(const std::vector<int64_t> &times) {
  RateRange r;
  int64_t shortest = 0, longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const int64_t d = times[i] - times[i - 1];
    if (d <= 0) continue;
    if (shortest == 0 || d < shortest) shortest = d;
    longest = std::max(longest, d);
  }
  if (shortest == 0) return r;
  const auto tps = static_cast<double>(kTicksPerSecond);
  r.min = tps / static_cast<double>(longest);
  r.max = tps / static_cast<double>(shortest);
  const int64_t span = times.back() - times.front();
  // The steps skipped above still count as frames here; avg stays 0 when the last time is not
  // later than the first.
  if (span > 0) r.avg = static_cast<double>(times.size() - 1) * tps / static_cast<double>(span);
  return r;
}

}  // namespace vxavi
