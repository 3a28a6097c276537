// Wall-clock times as users and recorders write them: durations ("90", "90s", "15m", "1h"),
// ISO 8601 times with an offset, clock times on a given day, the local-time fields of a file
// name pattern, and the cut points of a recording that is split by the clock. Times are
// milliseconds since 1970-01-01T00:00:00Z; local time is the process's time zone (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vxavi {

// "90" and "90s" (seconds), "15m", "1h", "2d": a whole positive number of the unit, in ms.
std::optional<int64_t> parse_duration_ms(const std::string &text);

// "2026-12-26T10:00:01Z", "2026-12-26T11:00:01.250+01:00", "...+0100": date and time with
// seconds, an optional fraction (milliseconds kept) and a required offset or Z.
std::optional<int64_t> parse_iso8601_ms(const std::string &text);
// The same, with the text's offset from UTC in minutes (0 for Z).
std::optional<int64_t> parse_iso8601_ms(const std::string &text, int &offset_minutes);

// A clip's end points: an ISO 8601 time as above, or "HH:MM:SS[.fff]" in local time on the
// local day of day_ms.
std::optional<int64_t> parse_clock_time_ms(const std::string &text, int64_t day_ms);
// The same with "HH:MM:SS[.fff]" on day_ms's day at a fixed offset from UTC (minutes): the
// offset of the time that names the day (--start-time's, an index's), so that a clip is the
// same whatever the machine's zone.
std::optional<int64_t> parse_clock_time_ms(const std::string &text, int64_t day_ms, int offset_minutes);

// "2026-12-26T10:00:01.000+00:00": local time with its offset, milliseconds.
std::string format_iso8601_local(int64_t ms);
// "2026-12-26T10:00:01.000000Z", as MP4 and Matroska muxers take a creation time.
std::string format_iso8601_utc(int64_t ms);

// The wall clock a recording cut by the clock follows: the next cut after ms is the next
// multiple of period_ms since local midnight, and local midnight itself when the period does not
// divide the day (each day starts a segment of its own).
int64_t next_cut_ms(int64_t ms, int64_t period_ms);

// File name patterns take %Y %m %d %H %M %S and %%. An empty result: the pattern is usable;
// otherwise why not.
std::string check_name_pattern(const std::string &pattern);
// The pattern with its fields filled in from ms in local time.
std::string expand_name_pattern(const std::string &pattern, int64_t ms);
// The local time a name made by the pattern stands for (fields it lacks from fallback_ms), or
// nothing when the name does not fit the pattern.
std::optional<int64_t> time_from_name(const std::string &pattern, const std::string &name, int64_t fallback_ms);

}  // namespace vxavi
