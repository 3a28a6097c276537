/*
 * Turns the text of --from and --to into bounds and, once a base time is known, into spans of
 * ticks. A wall-clock text is only checked at parsing and is read again later, with the real day
 * and offset. A camera stream goes straight through stream_clip_span; an index first gets
 * wall-clock times from index_clip_span, which span_after then makes relative to a first frame.
 * Both ways end in span_of.
 */
#include "cli/clip_times.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "timing/timeline.h"

namespace vxavi {

ClipBound parse_clip_bound(const std::string &option, const std::string &text) {
  ClipBound b;
  b.text = text;
  if (text.empty()) return b;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() && *end == '\0') {
    // The negated range also refuses "nan", which strtod accepts and which fails every comparison.
    if (!(v >= 0 && v <= 1e9)) throw Failure(option + " must be 0 to 1e9 seconds: " + text);
    b.kind = ClipBound::Kind::Seconds;
    b.seconds = v;
    return b;
  }
  // Day 0 at offset 0 serves only to test the form; the value is dropped.
  if (!parse_clock_time_ms(text, 0, 0))
    throw Failure(option + " is no time: " + text + " (seconds, HH:MM:SS or ISO 8601 with an offset)");
  b.kind = ClipBound::Kind::WallClock;
  return b;
}

std::optional<int64_t> clip_bound_ms(const ClipBound &b, int64_t base_ms, int offset_minutes) {
  if (b.kind == ClipBound::Kind::Seconds) return base_ms + std::llround(b.seconds * 1000);
  if (b.kind == ClipBound::Kind::WallClock) return parse_clock_time_ms(b.text, base_ms, offset_minutes);
  return std::nullopt;
}

int64_t clip_ticks(double seconds) { return std::llround(seconds * kTicksPerSecond); }

namespace {

ClipSpan span_of(double from_s, double to_s) {
  // A negative to_s means no end, so it is never compared: from 2 s without an end gives {180000,
  // -1}.
  if (to_s >= 0 && from_s > to_s) throw Failure("--from is after --to");
  return {from_s > 0 ? clip_ticks(from_s) : 0, to_s >= 0 ? clip_ticks(to_s) : -1};
}

double seconds_between(int64_t ms, int64_t base_ms) { return static_cast<double>(ms - base_ms) / 1000.0; }

}  // namespace

ClipSpan stream_clip_span(const ClipBound &from, const ClipBound &to, int64_t start_ms, int offset_minutes) {
  double from_s = from.kind == ClipBound::Kind::Seconds ? from.seconds : 0;
  double to_s = to.kind == ClipBound::Kind::Seconds ? to.seconds : -1;
  if (from.wall_clock() || to.wall_clock()) {
    if (start_ms < 0) throw Failure("--from and --to as times of day need --start-time (the wall clock of the stream's first frame)");
    // A start before the first frame is clamped to it, while such an end is refused below. With
    // the first frame at 12:00:00, --from 11:59:50 gives 0 and --to 12:00:10 gives 10 s.
    if (from.wall_clock()) from_s = std::max(0.0, seconds_between(*clip_bound_ms(from, start_ms, offset_minutes), start_ms));
    if (to.wall_clock()) {
      const int64_t ms = *clip_bound_ms(to, start_ms, offset_minutes);
      if (ms < start_ms) throw Failure("--to " + to.text + " is before the stream's first frame");
      to_s = seconds_between(ms, start_ms);
    }
  }
  return span_of(from_s, to_s);
}

WallSpan index_clip_span(const ClipBound &from, const ClipBound &to, int64_t day_ms, int offset_minutes) {
  WallSpan w{clip_bound_ms(from, day_ms, offset_minutes), clip_bound_ms(to, day_ms, offset_minutes)};
  if (w.from && w.to && *w.from > *w.to) throw Failure("--from is after --to");
  return w;
}

ClipSpan span_after(const WallSpan &w, int64_t base_ms) {
  // The base here may differ from day_ms: a start of 10:00:05 with base_ms at 10:00:02 gives 3 s,
  // 270000 ticks.
  const double from_s = w.from ? std::max(0.0, seconds_between(*w.from, base_ms)) : 0;
  const double to_s = w.to ? seconds_between(*w.to, base_ms) : -1;
  if (w.to && to_s < 0) throw Failure("--to is before the first segment of the clip");
  return span_of(from_s, to_s);
}

}  // namespace vxavi
