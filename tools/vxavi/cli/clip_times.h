// export's --from and --to, parsed once from the command line: seconds from the stream's first
// frame (from an index's first segment), or a wall-clock time, ISO 8601 with an offset or
// HH:MM:SS[.fff] on the first frame's day read at the offset of the time that names that day
// (--start-time's, or the index's first segment's), never in the machine's zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vxavi {

struct ClipBound {
  enum class Kind { None, Seconds, WallClock };
  Kind kind = Kind::None;
  double seconds = 0;  // Seconds
  std::string text;    // as given

  bool given() const { return kind != Kind::None; }
  bool wall_clock() const { return kind == Kind::WallClock; }
};

// option: "--from" or "--to". Throws Failure: "--from must be 0 to 1e9 seconds: X", "--from is no
// time: X (seconds, HH:MM:SS or ISO 8601 with an offset)". An empty text is no bound.
ClipBound parse_clip_bound(const std::string &option, const std::string &text);

// The wall clock a bound stands for: seconds count from base_ms, HH:MM:SS is read on base_ms's
// day at offset_minutes. Nothing for no bound.
std::optional<int64_t> clip_bound_ms(const ClipBound &bound, int64_t base_ms, int offset_minutes);

// Seconds as 90 kHz ticks.
int64_t clip_ticks(double seconds);

// A clip in ticks from its input's first frame (to < 0: to the end).
struct ClipSpan {
  int64_t from = 0;
  int64_t to = -1;
};
// Of a camera stream whose first frame's wall clock is start_ms (< 0: not known; times of day
// then fail) at offset_minutes. Throws Failure when --from is after --to or --to before the
// stream's first frame.
ClipSpan stream_clip_span(const ClipBound &from, const ClipBound &to, int64_t start_ms, int offset_minutes);

// The wall-clock times of an index's clip: seconds and HH:MM:SS count from (and on the day of)
// day_ms, the index's first segment, at its offset. Throws Failure when --from is after --to.
struct WallSpan {
  std::optional<int64_t> from, to;
};
WallSpan index_clip_span(const ClipBound &from, const ClipBound &to, int64_t day_ms, int offset_minutes);
// The same span in ticks from base_ms, the first frame of the segments that hold it. Throws
// Failure when --to is before it.
ClipSpan span_after(const WallSpan &span, int64_t base_ms);

}  // namespace vxavi
