// What the user types for times and sizes (tools/vxavi/cli/clip_times.h, cli/sizes.h): export's
// --from/--to as seconds or times of day, and the clip they make of a stream or an index; byte
// counts with their units. A slip here cuts the wrong clip or keeps the wrong amount of video.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/clip_times.h"
#include "cli/sizes.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "stage_test.h"

namespace {

using vxstage::failure_of;

using vxavi::ClipBound;

int64_t at(const char *iso) { return *vxavi::parse_iso8601_ms(iso); }

TEST(ClipBounds, TextsAreSecondsTimesOfDayOrRefusedNamingTheOption) {
  struct Case {
    const char *text;
    ClipBound::Kind kind;  // None with error: refused
    double seconds;
    const char *error;     // the start of the message; "" for none
  };
  const Case cases[] = {
      {"", ClipBound::Kind::None, 0, ""},
      {"0", ClipBound::Kind::Seconds, 0, ""},
      {"12.5", ClipBound::Kind::Seconds, 12.5, ""},
      {"1e9", ClipBound::Kind::Seconds, 1e9, ""},
      {"10:00:00", ClipBound::Kind::WallClock, 0, ""},
      {"23:59:59.999", ClipBound::Kind::WallClock, 0, ""},
      {"2026-12-26T10:00:01Z", ClipBound::Kind::WallClock, 0, ""},
      {"2026-12-26T11:00:01.250+01:00", ClipBound::Kind::WallClock, 0, ""},
      {"-1", ClipBound::Kind::None, 0, "--from must be 0 to 1e9 seconds: -1"},
      {"1000000001", ClipBound::Kind::None, 0, "--from must be 0 to 1e9 seconds: 1000000001"},
      {"nan", ClipBound::Kind::None, 0, "--from must be 0 to 1e9 seconds: nan"},
      {"inf", ClipBound::Kind::None, 0, "--from must be 0 to 1e9 seconds: inf"},
      // A time without an offset would mean different things on different machines.
      {"2026-12-26T10:00:01", ClipBound::Kind::None, 0, "--from is no time: 2026-12-26T10:00:01 (seconds, HH:MM:SS"},
      {"2026-02-30T10:00:01Z", ClipBound::Kind::None, 0, "--from is no time"},
      {"24:00:00", ClipBound::Kind::None, 0, "--from is no time"},
      {"10:60:00", ClipBound::Kind::None, 0, "--from is no time"},
      {"10:00", ClipBound::Kind::None, 0, "--from is no time"},
      {"10:00:00.", ClipBound::Kind::None, 0, "--from is no time"},
      {"10:00:00 ", ClipBound::Kind::None, 0, "--from is no time"},
      {"5s", ClipBound::Kind::None, 0, "--from is no time"},
      {"soon", ClipBound::Kind::None, 0, "--from is no time"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ClipBound b;
    const std::string error = failure_of([&] { b = vxavi::parse_clip_bound("--from", c.text); });
    if (*c.error != '\0') {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(b.given(), c.kind != ClipBound::Kind::None);
    EXPECT_EQ(b.text, c.text);
    if (c.kind == ClipBound::Kind::Seconds) {
      EXPECT_DOUBLE_EQ(b.seconds, c.seconds);
    }
  }
  // The option named is the one given.
  EXPECT_EQ(failure_of([] { vxavi::parse_clip_bound("--to", "x"); }).rfind("--to is no time: x", 0), 0u);
}

// A time of day is read on the day of the base time as seen at the given offset, never in the
// machine's zone: near midnight the day differs from the UTC day.
TEST(ClipBounds, TimesOfDayAreOnTheBasesDayAtItsOffset) {
  struct Case {
    const char *text;
    const char *base;  // UTC
    int offset_minutes;
    const char *expected;
  };
  const Case cases[] = {
      {"10:00:00", "2026-12-26T09:30:00Z", 60, "2026-12-26T09:00:00Z"},
      {"10:00:00.250", "2026-12-26T09:30:00Z", 0, "2026-12-26T10:00:00.250Z"},
      // 23:30 UTC is 00:30 on the 27th at +01:00.
      {"00:10:00", "2026-12-26T23:30:00Z", 60, "2026-12-26T23:10:00Z"},
      // 02:00 UTC on the 27th is 21:00 on the 26th at -05:00.
      {"22:00:00", "2026-12-27T02:00:00Z", -300, "2026-12-27T03:00:00Z"},
      {"00:00:00", "2026-12-27T02:00:00Z", -300, "2026-12-26T05:00:00Z"},
      // Half-hour zones: 20:00 UTC is 01:30 on the 27th at +05:30.
      {"12:00:00", "2026-12-26T20:00:00Z", 330, "2026-12-27T06:30:00Z"},
      // A full time names its own day and offset, whatever the base.
      {"2026-12-20T08:00:00+02:00", "2026-12-26T09:30:00Z", 60, "2026-12-20T06:00:00Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + c.base);
    const ClipBound b = vxavi::parse_clip_bound("--from", c.text);
    const std::optional<int64_t> ms = vxavi::clip_bound_ms(b, at(c.base), c.offset_minutes);
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(*ms, at(c.expected));
  }
  const int64_t base = at("2026-12-26T09:30:00Z");
  EXPECT_EQ(vxavi::clip_bound_ms(vxavi::parse_clip_bound("--from", "1.2345"), base, 60), base + 1235);
  EXPECT_EQ(vxavi::clip_bound_ms(vxavi::parse_clip_bound("--from", "1e9"), base, 60), base + int64_t{1000000000} * 1000);
  EXPECT_EQ(vxavi::clip_bound_ms(ClipBound{}, base, 60), std::nullopt);
}

TEST(ClipBounds, TicksAreRoundedNinetyKilohertz) {
  EXPECT_EQ(vxavi::clip_ticks(0), 0);
  EXPECT_EQ(vxavi::clip_ticks(1.5), 135000);
  EXPECT_EQ(vxavi::clip_ticks(1.0 / 3), 30000);
  EXPECT_EQ(vxavi::clip_ticks(0.00001), 1);
  EXPECT_EQ(vxavi::clip_ticks(1e9), int64_t{90000} * 1000000000);
}

// A stream's clip in ticks from its first frame, whose wall clock is start (or not known).
TEST(StreamClipSpan, BoundsBecomeTicksFromTheFirstFrameOrAreRefused) {
  const char *start = "2026-12-26T10:00:00Z";
  struct Case {
    const char *what;
    const char *from, *to;
    bool start_known;
    int64_t from_ticks, to_ticks;
    const char *error;  // the start of the message
  };
  const Case cases[] = {
      {"none", "", "", false, 0, -1, ""},
      {"seconds", "2", "5.5", false, 180000, 495000, ""},
      {"from only", "3", "", false, 270000, -1, ""},
      {"to only", "", "3", false, 0, 270000, ""},
      {"an empty clip", "3", "3", false, 270000, 270000, ""},
      {"from after to", "5", "2", false, 0, 0, "--from is after --to"},
      {"times of day", "10:00:02", "10:00:05.500", true, 180000, 495000, ""},
      {"ISO 8601 at another offset", "2026-12-26T11:00:02+01:00", "", true, 180000, -1, ""},
      {"a time of day before the first frame starts it", "09:59:00", "10:00:01", true, 0, 90000, ""},
      {"seconds and a time of day", "1", "10:00:04", true, 90000, 360000, ""},
      {"a time of day without a start", "10:00:02", "", false, 0, 0, "--from and --to as times of day need --start-time"},
      {"to before the first frame", "", "09:59:59", true, 0, 0, "--to 09:59:59 is before the stream's first frame"},
      {"times of day out of order", "10:00:05", "10:00:02", true, 0, 0, "--from is after --to"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ClipBound from = vxavi::parse_clip_bound("--from", c.from), to = vxavi::parse_clip_bound("--to", c.to);
    vxavi::ClipSpan span;
    const std::string error =
        failure_of([&] { span = vxavi::stream_clip_span(from, to, c.start_known ? at(start) : -1, 0); });
    if (*c.error != '\0') {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(span.from, c.from_ticks);
    EXPECT_EQ(span.to, c.to_ticks);
  }
}

// An index's clip: the bounds as wall-clock times from its first segment, then as ticks from the
// first frame of the segments that hold them.
TEST(IndexClipSpan, BoundsAreWallClockTimesThenTicksFromTheSegmentsFirstFrame) {
  const int64_t day = at("2026-12-26T10:00:00Z");  // the index's first segment, written at +01:00
  const vxavi::WallSpan w =
      vxavi::index_clip_span(vxavi::parse_clip_bound("--from", "11:00:30"), vxavi::parse_clip_bound("--to", "40"), day, 60);
  EXPECT_EQ(w.from, at("2026-12-26T10:00:30Z"));
  EXPECT_EQ(w.to, day + 40000);
  // The segments that hold the clip begin at 10:00:20.
  const vxavi::ClipSpan span = vxavi::span_after(w, at("2026-12-26T10:00:20Z"));
  EXPECT_EQ(span.from, 10 * 90000);
  EXPECT_EQ(span.to, 20 * 90000);
  // A clip that starts before its first segment starts at it.
  const vxavi::ClipSpan early = vxavi::span_after(w, at("2026-12-26T10:00:35Z"));
  EXPECT_EQ(early.from, 0);
  EXPECT_EQ(early.to, 5 * 90000);
  EXPECT_EQ(failure_of([&] { vxavi::span_after(w, at("2026-12-26T10:00:41Z")); }),
            "--to is before the first segment of the clip");
  // Unbounded ends stay unbounded.
  const vxavi::WallSpan open = vxavi::index_clip_span(ClipBound{}, ClipBound{}, day, 60);
  EXPECT_FALSE(open.from.has_value());
  EXPECT_FALSE(open.to.has_value());
  const vxavi::ClipSpan all = vxavi::span_after(open, day);
  EXPECT_EQ(all.from, 0);
  EXPECT_EQ(all.to, -1);
  EXPECT_EQ(failure_of([&] {
              vxavi::index_clip_span(vxavi::parse_clip_bound("--from", "50"), vxavi::parse_clip_bound("--to", "11:00:10"),
                                     day, 60);
            }),
            "--from is after --to");
}

TEST(ByteCounts, NumbersWithDecimalOrBinaryUnits) {
  struct Case {
    const char *text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"007", 7},
      {"64K", 64000},
      {"64k", 64000},
      {"64Ki", 65536},
      {"2M", 2000000},
      {"1Mi", 1048576},
      {"3G", 3000000000ull},
      {"5Gi", 5ull << 30},
      {"999999999999999999", 999999999999999999ull},
      {"8589934592Gi", 1ull << 63},
      // Too large, whatever the unit.
      {"8589934593Gi", std::nullopt},
      {"9223372036854776G", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"18446744073709551616", std::nullopt},
      // Not byte counts.
      {"", std::nullopt},
      {"K", std::nullopt},
      {"1.5M", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 K", std::nullopt},
      {"1KB", std::nullopt},
      {"1Kib", std::nullopt},
      {"1T", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vxavi::parse_byte_count(c.text), c.bytes);
  }
}

}  // namespace
