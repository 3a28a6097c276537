/*
 * Converts between text and millisecond times, and works out clock-based cuts and file names. The
 * parsers share one cursor scheme: small helpers read fixed-width digits and single characters at
 * a position they advance, and a parser succeeds only when the whole text is consumed. Local-time
 * work takes a time apart into calendar fields, changes some of them and lets mktime put them
 * together again, so the zone rules are applied in one place. No state is kept between calls, but
 * results in local time depend on the process's time zone.
 */
#include "cli/wall_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace vxavi {

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDay = 86400 * kMsPerSecond;

// Rounds toward negative infinity where C++ division truncates, so times before 1970 split
// properly: -1500 ms gives second -2, leaving a remainder of 500 ms rather than -500.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::tm local_fields(int64_t ms) {
  const auto t = static_cast<std::time_t>(floor_div(ms, kMsPerSecond));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The ms of local fields (tm_isdst left to the time zone rules).
int64_t local_ms(std::tm tm) {
  // The flag copied from another moment may be wrong once the hour or day has been changed, for
  // example at midnight before a daylight saving switch; -1 makes mktime work it out again.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * kMsPerSecond;
}

// Reads exactly n digits at text[at].
bool digits(const std::string &text, std::size_t &at, int n, int &value) {
  value = 0;
  for (int i = 0; i < n; ++i, ++at) {
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

bool literal(const std::string &text, std::size_t &at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "HH:MM:SS[.fff...]" at text[at]: seconds of the day and ms.
bool clock_part(const std::string &text, std::size_t &at, int &h, int &m, int &s, int &ms) {
  if (!digits(text, at, 2, h) || !literal(text, at, ':') || !digits(text, at, 2, m) || !literal(text, at, ':') ||
      !digits(text, at, 2, s))
    return false;
  if (h > 23 || m > 59 || s > 60) return false;
  ms = 0;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250. From the fourth
    // digit on the scale is 0, so further digits are accepted but cut off, not rounded.
    int scale = 100;
    const std::size_t begin = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
      ms += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == begin) return false;
  }
  return true;
}

}  // namespace

std::optional<int64_t> parse_duration_ms(const std::string &text) {
  std::size_t at = 0;
  int64_t n = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    n = n * 10 + (text[at] - '0');
    // Checked after each digit, so n cannot overflow however long the text is, and even the
    // largest count of days still fits in 64 bits as milliseconds.
    if (n > 1000000000) return std::nullopt;
    ++at;
  }
  if (at == 0 || n == 0) return std::nullopt;
  // All that follows the digits must be one unit, so "1h30m" is refused because "h30m" matches
  // none.
  const std::string unit = text.substr(at);
  if (unit.empty() || unit == "s") return n * kMsPerSecond;
  if (unit == "m") return n * 60 * kMsPerSecond;
  if (unit == "h") return n * 3600 * kMsPerSecond;
  if (unit == "d") return n * kMsPerDay;
  return std::nullopt;
}

std::optional<int64_t> parse_iso8601_ms(const std::string &text) {
  int offset = 0;
  return parse_iso8601_ms(text, offset);
}

// The caller's offset is written only on success; after a failure it keeps its earlier value.
std::optional<int64_t> parse_iso8601_ms(const std::string &text, int &offset) {
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!digits(text, at, 4, y) || !literal(text, at, '-') || !digits(text, at, 2, mo) || !literal(text, at, '-') ||
      !digits(text, at, 2, d))
    return std::nullopt;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!clock_part(text, at, h, mi, s, ms)) return std::nullopt;
  // A coarse check only; days that a given month lacks are found after the conversion below.
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!digits(text, at, 2, oh)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    if (!digits(text, at, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;  // a time without an offset would mean different things on different machines
  }
  if (at != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t utc = timegm(&tm);
  // timegm normalizes its argument in place, so February 30 of 2026 comes back as March 2, and the
  // changed day gives it away.
  if (tm.tm_mday != d) return std::nullopt;  // 2026-02-30 and the like
  offset = offset_minutes;
  // Local time is ahead of UTC for a positive offset, hence the subtraction: 11:00:01 at +01:00
  // loses 3600 s and becomes 10:00:01 UTC.
  return (static_cast<int64_t>(utc) - offset_minutes * 60) * kMsPerSecond + ms;
}

std::optional<int64_t> parse_clock_time_ms(const std::string &text, int64_t day_ms) {
  // Length alone cannot tell the forms apart, as "10:00:01.250" is also longer than 10. A dash
  // after four characters can, since a clock time has a digit there; the length test also keeps
  // the index in range.
  if (text.size() > 10 && text[4] == '-') return parse_iso8601_ms(text);
  std::size_t at = 0;
  int h = 0, m = 0, s = 0, ms = 0;
  if (!clock_part(text, at, h, m, s, ms) || at != text.size()) return std::nullopt;
  std::tm tm = local_fields(day_ms);
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return local_ms(tm) + ms;
}

std::optional<int64_t> parse_clock_time_ms(const std::string &text, int64_t day_ms, int offset_minutes) {
  if (text.size() > 10 && text[4] == '-') return parse_iso8601_ms(text);
  std::size_t at = 0;
  int h = 0, m = 0, s = 0, ms = 0;
  if (!clock_part(text, at, h, m, s, ms) || at != text.size()) return std::nullopt;
  // Midnight of day_ms's day at that offset; no zone rules apply to a fixed offset.
  const int64_t offset_ms = int64_t{offset_minutes} * 60 * kMsPerSecond;
  // Shifting by the offset before flooring picks the day as seen at that offset. With +60 minutes
  // and day_ms at 23:30 UTC, the shifted time is 00:30 of the next day, so midnight is 23:00 UTC.
  const int64_t midnight = floor_div(day_ms + offset_ms, kMsPerDay) * kMsPerDay - offset_ms;
  return midnight + ((int64_t{h} * 60 + m) * 60 + s) * kMsPerSecond + ms;
}

std::string format_iso8601_local(int64_t ms) {
  const std::tm tm = local_fields(ms);
  const int offset = static_cast<int>(tm.tm_gmtoff / 60);
  // The sign is printed separately, so hours and minutes are taken from the absolute value;
  // dividing a negative offset would put a minus sign in both.
  const int abs_offset = (offset < 0 ? -offset : offset) % (24 * 60);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - floor_div(ms, 1000) * 1000),
                offset < 0 ? '-' : '+', abs_offset / 60, abs_offset % 60);
  return text;
}

std::string format_iso8601_utc(int64_t ms) {
  const auto t = static_cast<std::time_t>(floor_div(ms, kMsPerSecond));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  // The literal zeros after the milliseconds fill the fraction up to six digits.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d000Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - floor_div(ms, 1000) * 1000));
  return text;
}

// The result is strictly after ms, so a time exactly on a cut yields the following one. period_ms
// must be positive, as it is a divisor.
int64_t next_cut_ms(int64_t ms, int64_t period_ms) {
  std::tm tm = local_fields(ms);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  const int64_t midnight = local_ms(tm);
  // mktime carries a day past the month's end into the next month. Going by the calendar rather
  // than adding 24 hours keeps this right on days that daylight saving makes shorter or longer.
  tm.tm_mday += 1;
  const int64_t next_midnight = local_ms(tm);
  // With a 7-hour period on a 24-hour day, 22:00 gives (3 + 1) * 7 = 28 hours, which is past the
  // day's end, so the next midnight is returned instead.
  const int64_t next = midnight + (floor_div(ms - midnight, period_ms) + 1) * period_ms;
  return next < next_midnight ? next : next_midnight;
}

std::string check_name_pattern(const std::string &pattern) {
  if (pattern.empty()) return "the pattern is empty";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const char f = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (f != 'Y' && f != 'm' && f != 'd' && f != 'H' && f != 'M' && f != 'S' && f != '%')
      return std::string("'%") + (f == '\0' ? "" : std::string(1, f)) +
             "' is no field of a name pattern (%Y %m %d %H %M %S and %% are)";
    // Steps over the field letter, so that in "%%Y" the second percent sign does not start a field
    // and Y is plain text.
    ++i;
  }
  if (pattern.back() == '/') return "the pattern names a folder, not a file";
  return "";
}

std::string expand_name_pattern(const std::string &pattern, int64_t ms) {
  const std::tm tm = local_fields(ms);
  std::string out;
  char field[16];
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone percent sign at the end is copied as it is, which also keeps the lookup of the next
    // character in range.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': std::snprintf(field, sizeof field, "%04d", tm.tm_year + 1900); break;
      case 'm': std::snprintf(field, sizeof field, "%02d", tm.tm_mon + 1); break;
      case 'd': std::snprintf(field, sizeof field, "%02d", tm.tm_mday); break;
      case 'H': std::snprintf(field, sizeof field, "%02d", tm.tm_hour); break;
      case 'M': std::snprintf(field, sizeof field, "%02d", tm.tm_min); break;
      case 'S': std::snprintf(field, sizeof field, "%02d", tm.tm_sec); break;
      default: std::snprintf(field, sizeof field, "%c", pattern[i]); break;
    }
    out += field;
  }
  return out;
}

// Walks pattern and name side by side, the reverse of the expansion above. With "cam-%H%M.avi",
// the name "cam-0915.avi" sets hour 9 and minute 15, while the date and the seconds stay those of
// fallback_ms.
std::optional<int64_t> time_from_name(const std::string &pattern, const std::string &name, int64_t fallback_ms) {
  std::tm tm = local_fields(fallback_ms);
  std::size_t at = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      if (!literal(name, at, pattern[i])) return std::nullopt;
      continue;
    }
    const char f = pattern[++i];
    int v = 0;
    if (f == '%') {
      if (!literal(name, at, '%')) return std::nullopt;
      continue;
    }
    if (!digits(name, at, f == 'Y' ? 4 : 2, v)) return std::nullopt;
    switch (f) {
      case 'Y': tm.tm_year = v - 1900; break;
      case 'm': tm.tm_mon = v - 1; break;
      case 'd': tm.tm_mday = v; break;
      case 'H': tm.tm_hour = v; break;
      case 'M': tm.tm_min = v; break;
      case 'S': tm.tm_sec = v; break;
      default: return std::nullopt;
    }
  }
  // A name that goes on after the pattern has ended is no match, such as one with a suffix added.
  if (at != name.size()) return std::nullopt;
  return local_ms(tm);
}

}  // namespace vxavi
