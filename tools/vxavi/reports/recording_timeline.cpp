/*
 * Draws a window of recording time as SVG text and works out what goes on it. timeline_outages
 * merges the gaps between recorded spans with the listed outages, and its result can serve as the
 * outages of the RecordingTimeline that recording_timeline_svg draws. That function maps every
 * time to a horizontal position with one linear function and appends the layers in painting order:
 * background, recorded spans, outages, key frames, axis, legend. axis_step_ms chooses the label
 * spacing, and two local-time helpers place and word the labels.
 */
#include "reports/recording_timeline.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "reports/svg_text.h"

namespace vxavi {

namespace {

// All in viewBox units, stacked from the top: legend baseline at 12, lane from 20 to 42, key
// frames from 44 to 52, axis at 56, label baselines at 71, within a height of 76. Changing one
// means checking its neighbours. The plot is 1000 - 10 - 10 = 980 wide.
constexpr double kWidth = 1000;
constexpr double kLeft = 10, kRight = 10;
constexpr double kLegendY = 12;
constexpr double kLaneTop = 20, kLaneHeight = 22;
constexpr double kKeyTop = 44, kKeyHeight = 8;
constexpr double kAxisY = 56;
constexpr double kHeight = 76;
constexpr double kMinKeyApart = 3;  // key frames are drawn only this far apart at least

// The local time of day at ms, to the second or, for steps below one, no further than asked.
std::string clock_label(int64_t ms, int64_t step_ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&s, &tm);
  char text[32];
  // Seconds are shown only for steps under a minute, as longer steps fall on whole minutes. The
  // outage titles pass 1000 to get them in any window.
  if (step_ms < 60000) std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  else std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return text;
}

// Local midnight's offset from UTC at ms (labels fall on round local times).
int64_t local_offset_ms(int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&s, &tm);
  // tm_gmtoff is in seconds east of UTC, so one hour ahead gives 3600000.
  return static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

}  // namespace

// The first pass makes an entry for each pair of neighbouring recorded spans and gives it a
// reason; the second adds listed outages that touched none of those gaps. The gaps are not limited
// to from and to here; recording_timeline_svg skips those outside its window.
std::vector<TimeSpan> timeline_outages(const std::vector<TimeSpan> &recorded, const std::vector<TimeSpan> &listed, int64_t from,
                                       int64_t to) {
  auto overlap = [](const TimeSpan &a, const TimeSpan &b) {
    // Spans that are apart or only touch give 0, never a negative length.
    return std::max<int64_t>(0, std::min(a.to_ms, b.to_ms) - std::max(a.from_ms, b.from_ms));
  };
  std::vector<TimeSpan> out;
  std::vector<bool> used(listed.size(), false);
  for (std::size_t i = 1; i < recorded.size(); ++i) {
    TimeSpan gap{recorded[i - 1].to_ms, recorded[i].from_ms, ""};
    int64_t best = 0;
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const int64_t o = overlap(gap, listed[k]);
      // Any overlap marks the listed outage as used, even when another one supplies the reason, so
      // that it is not drawn a second time over the gap.
      if (o > 0) used[k] = true;
      // For a gap from 100 to 200, a listed outage from 90 to 130 covers 30 and one from 130 to
      // 220 covers 70, so the second gives the reason. On a tie the earlier in the list stays.
      if (o > best) {
        best = o;
        gap.reason = listed[k].reason;
      }
    }
    out.push_back(gap);
  }
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const TimeSpan &o = listed[k];
    if (used[k] || o.to_ms < from || o.from_ms > to) continue;
    // One inside a recorded span (a reconnect shorter than the spans are joined across) is not drawn.
    const bool inside = std::any_of(recorded.begin(), recorded.end(), [&](const TimeSpan &r) { return overlap(o, r) >= o.to_ms - o.from_ms; });
    if (!inside) out.push_back(o);
  }
  // The second pass appended its entries after all the gaps, so time order has to be restored.
  std::stable_sort(out.begin(), out.end(), [](const TimeSpan &a, const TimeSpan &b) { return a.from_ms < b.from_ms; });
  return out;
}

int64_t axis_step_ms(int64_t window_ms, double min_labels_apart) {
  static const int64_t steps[] = {1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,  300000,
                                  600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000};
  // min_labels_apart is a fraction of the window. For one hour and 90/980 the step must be at
  // least about 330612 ms, so 300000 is too small and 600000, ten minutes, is chosen. Beyond 12
  // hours the step is a day.
  for (const int64_t s : steps)
    if (static_cast<double>(s) >= static_cast<double>(window_ms) * min_labels_apart) return s;
  return 86400000;
}

std::string recording_timeline_svg(const RecordingTimeline &t) {
  // The end is kept at least 1 ms after the start, because x divides by the difference.
  const int64_t from = t.from_ms, to = std::max(t.to_ms, t.from_ms + 1);
  const double plot = kWidth - kLeft - kRight;
  auto x = [&](int64_t ms) {
    // Clamping cuts a span that reaches out of the window at the plot's edge.
    const double f = static_cast<double>(std::clamp(ms, from, to) - from) / static_cast<double>(to - from);
    return kLeft + f * plot;
  };
  std::string s;
  // The attributes carry the adjusted end and the same plot edges that x uses, so a page that
  // inverts the mapping gets the time drawn at that place.
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + svg_number(kWidth) + " " + svg_number(kHeight) + "\" width=\"" +
       svg_number(kWidth) + "\" height=\"" + svg_number(kHeight) + "\" data-from-ms=\"" + std::to_string(from) + "\" data-to-ms=\"" +
       std::to_string(to) + "\" data-plot-x0=\"" + svg_number(kLeft) + "\" data-plot-x1=\"" + svg_number(kLeft + plot) +
       "\" font-family=\"sans-serif\" font-size=\"10\">\n";
  if (!t.title.empty()) s += "<title>" + svg_escaped(t.title) + "</title>\n";
  s += "<rect class=\"background\" x=\"" + svg_number(kLeft) + "\" y=\"" + svg_number(kLaneTop) + "\" width=\"" + svg_number(plot) +
       "\" height=\"" + svg_number(kLaneHeight) + "\" fill=\"#eeeeee\"/>\n";
  // The recorded spans, and between and around them the time nothing was recorded.
  s += "<g id=\"recorded\">\n";
  for (const TimeSpan &r : t.recorded) {
    // Without this test a span outside the window would be clamped to an edge and still show there
    // through its minimum width.
    if (r.to_ms < from || r.from_ms > to) continue;
    const double x0 = x(r.from_ms), x1 = std::max(x(r.to_ms), x0 + 0.5);
    s += "<rect class=\"recorded\" x=\"" + svg_number(x0) + "\" y=\"" + svg_number(kLaneTop) + "\" width=\"" + svg_number(x1 - x0) +
         "\" height=\"" + svg_number(kLaneHeight) + "\" fill=\"#43a047\"/>\n";
  }
  s += "</g>\n<g id=\"outages\">\n";
  for (const TimeSpan &o : t.outages) {
    if (o.to_ms < from || o.from_ms > to) continue;
    // At least one unit wide, so that a short outage stays visible in a long window.
    const double x0 = x(o.from_ms), x1 = std::max(x(o.to_ms), x0 + 1);
    // Its span and reason for a page that lists them, and as the title a pointer shows.
    s += "<rect class=\"outage\" x=\"" + svg_number(x0) + "\" y=\"" + svg_number(kLaneTop) + "\" width=\"" + svg_number(x1 - x0) +
         "\" height=\"" + svg_number(kLaneHeight) + "\" fill=\"#e53935\" data-from-ms=\"" + std::to_string(o.from_ms) +
         "\" data-to-ms=\"" + std::to_string(o.to_ms) + "\" data-reason=\"" + svg_escaped(o.reason) + "\"><title>outage " +
         clock_label(o.from_ms, 1000) + " to " + clock_label(o.to_ms, 1000) +
         (o.reason.empty() ? std::string() : ": " + svg_escaped(o.reason)) + "</title></rect>\n";
  }
  s += "</g>\n<g id=\"key-frames\">\n";
  // Key frames at a density a reader tells apart; none where they would run together.
  bool apart = true;
  // One pair closer than 3 units hides all key frames. In a 5 minute window 3 units are about 918
  // ms, so key frames 2 s apart are drawn; in an hour they are about 11 s, so the same ones are
  // not. The list must be in time order.
  for (std::size_t i = 1; i < t.key_frames.size() && apart; ++i)
    if (t.key_frames[i] >= from && t.key_frames[i] <= to && x(t.key_frames[i]) - x(t.key_frames[i - 1]) < kMinKeyApart) apart = false;
  if (apart)
    for (const int64_t k : t.key_frames) {
      if (k < from || k > to) continue;
      s += "<line class=\"key\" x1=\"" + svg_number(x(k)) + "\" x2=\"" + svg_number(x(k)) + "\" y1=\"" + svg_number(kKeyTop) + "\" y2=\"" +
           svg_number(kKeyTop + kKeyHeight) + "\" stroke=\"#1e88e5\" stroke-width=\"1\"/>\n";
    }
  s += "</g>\n<g id=\"axis\" fill=\"#333333\">\n";
  s += "<line x1=\"" + svg_number(kLeft) + "\" x2=\"" + svg_number(kLeft + plot) + "\" y1=\"" + svg_number(kAxisY) + "\" y2=\"" + svg_number(kAxisY) +
       "\" stroke=\"#333333\"/>\n";
  // Labels at round local times, at least 90 units apart.
  const int64_t step = axis_step_ms(to - from, 90.0 / plot);
  const int64_t off = local_offset_ms(from);
  // Rounding is done in local time and the offset taken off again. With a 10 minute step a window
  // from 10:03 gets its first tick at 10:10. One from exactly 10:00 also gets 10:10 here, and the
  // next line moves it back to 10:00.
  int64_t tick = ((from + off) / step + 1) * step - off;
  if (tick - step >= from) tick -= step;
  for (; tick <= to; tick += step) {
    const double tx = x(tick);
    s += "<line x1=\"" + svg_number(tx) + "\" x2=\"" + svg_number(tx) + "\" y1=\"" + svg_number(kAxisY) + "\" y2=\"" + svg_number(kAxisY + 4) +
         "\" stroke=\"#333333\"/>\n";
    s += "<text class=\"label\" x=\"" + svg_number(tx) + "\" y=\"" + svg_number(kAxisY + 15) + "\" text-anchor=\"middle\">" +
         clock_label(tick, step) + "</text>\n";
  }
  s += "</g>\n<g id=\"legend\">\n";
  s += "<rect x=\"" + svg_number(kLeft) + "\" y=\"3\" width=\"10\" height=\"10\" fill=\"#43a047\"/><text x=\"" + svg_number(kLeft + 14) +
       "\" y=\"" + svg_number(kLegendY) + "\">recorded</text>\n";
  s += "<rect x=\"" + svg_number(kLeft + 80) + "\" y=\"3\" width=\"10\" height=\"10\" fill=\"#e53935\"/><text x=\"" +
       svg_number(kLeft + 94) + "\" y=\"" + svg_number(kLegendY) + "\">outage</text>\n";
  s += "<line x1=\"" + svg_number(kLeft + 155) + "\" x2=\"" + svg_number(kLeft + 155) + "\" y1=\"3\" y2=\"13\" stroke=\"#1e88e5\"/><text x=\"" +
       svg_number(kLeft + 160) + "\" y=\"" + svg_number(kLegendY) + "\">key frame" + (apart ? "" : "s (too dense to show)") + "</text>\n";
  // Why the outages in the window are, each reason once.
  std::vector<std::string> reasons;
  // The same window test as for the drawn outages, so the legend names no reason without a mark.
  // Reasons keep the order in which they first appear.
  for (const TimeSpan &o : t.outages)
    if (o.to_ms >= from && o.from_ms <= to && !o.reason.empty() && std::find(reasons.begin(), reasons.end(), o.reason) == reasons.end())
      reasons.push_back(o.reason);
  if (!reasons.empty()) {
    std::string text;
    for (const std::string &r : reasons) text += (text.empty() ? "" : "; ") + r;
    // Escaped only after joining, so the comparison above works on the plain reasons.
    s += "<text class=\"reasons\" x=\"" + svg_number(kLeft + 290) + "\" y=\"" + svg_number(kLegendY) + "\">outages: " + svg_escaped(text) +
         "</text>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace vxavi
