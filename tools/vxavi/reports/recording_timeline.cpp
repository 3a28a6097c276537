#include "reports/recording_timeline.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vxavi {

namespace {

constexpr double kWidth = 1000;
constexpr double kLeft = 10, kRight = 10;
constexpr double kLegendY = 12;
constexpr double kLaneTop = 20, kLaneHeight = 22;
constexpr double kKeyTop = 44, kKeyHeight = 8;
constexpr double kAxisY = 56;
constexpr double kHeight = 76;
constexpr double kMinKeyApart = 3;  // key frames are drawn only this far apart at least

std::string escaped(const std::string &s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// The local time of day at ms, to the second or, for steps below one, no further than asked.
std::string clock_label(int64_t ms, int64_t step_ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&s, &tm);
  char text[32];
  if (step_ms < 60000) std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  else std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return text;
}

// Local midnight's offset from UTC at ms (labels fall on round local times).
int64_t local_offset_ms(int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&s, &tm);
  return static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

}  // namespace

int64_t axis_step_ms(int64_t window_ms, double min_labels_apart) {
  static const int64_t steps[] = {1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,  300000,
                                  600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000};
  for (const int64_t s : steps)
    if (static_cast<double>(s) >= static_cast<double>(window_ms) * min_labels_apart) return s;
  return 86400000;
}

std::string recording_timeline_svg(const RecordingTimeline &t) {
  const int64_t from = t.from_ms, to = std::max(t.to_ms, t.from_ms + 1);
  const double plot = kWidth - kLeft - kRight;
  auto x = [&](int64_t ms) {
    const double f = static_cast<double>(std::clamp(ms, from, to) - from) / static_cast<double>(to - from);
    return kLeft + f * plot;
  };
  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\" width=\"" +
       num(kWidth) + "\" height=\"" + num(kHeight) + "\" data-from-ms=\"" + std::to_string(from) + "\" data-to-ms=\"" +
       std::to_string(to) + "\" data-plot-x0=\"" + num(kLeft) + "\" data-plot-x1=\"" + num(kLeft + plot) +
       "\" font-family=\"sans-serif\" font-size=\"10\">\n";
  if (!t.title.empty()) s += "<title>" + escaped(t.title) + "</title>\n";
  s += "<rect class=\"background\" x=\"" + num(kLeft) + "\" y=\"" + num(kLaneTop) + "\" width=\"" + num(plot) +
       "\" height=\"" + num(kLaneHeight) + "\" fill=\"#eeeeee\"/>\n";
  // The recorded spans, and between and around them the time nothing was recorded.
  s += "<g id=\"recorded\">\n";
  for (const TimeSpan &r : t.recorded) {
    if (r.to_ms < from || r.from_ms > to) continue;
    const double x0 = x(r.from_ms), x1 = std::max(x(r.to_ms), x0 + 0.5);
    s += "<rect class=\"recorded\" x=\"" + num(x0) + "\" y=\"" + num(kLaneTop) + "\" width=\"" + num(x1 - x0) +
         "\" height=\"" + num(kLaneHeight) + "\" fill=\"#43a047\"/>\n";
  }
  s += "</g>\n<g id=\"outages\">\n";
  for (const TimeSpan &o : t.outages) {
    if (o.to_ms < from || o.from_ms > to) continue;
    const double x0 = x(o.from_ms), x1 = std::max(x(o.to_ms), x0 + 1);
    s += "<rect class=\"outage\" x=\"" + num(x0) + "\" y=\"" + num(kLaneTop) + "\" width=\"" + num(x1 - x0) +
         "\" height=\"" + num(kLaneHeight) + "\" fill=\"#e53935\"><title>outage" +
         (o.reason.empty() ? std::string() : ": " + escaped(o.reason)) + "</title></rect>\n";
  }
  s += "</g>\n<g id=\"key-frames\">\n";
  // Key frames at a density a reader tells apart; none where they would run together.
  bool apart = true;
  for (std::size_t i = 1; i < t.key_frames.size() && apart; ++i)
    if (t.key_frames[i] >= from && t.key_frames[i] <= to && x(t.key_frames[i]) - x(t.key_frames[i - 1]) < kMinKeyApart) apart = false;
  if (apart)
    for (const int64_t k : t.key_frames) {
      if (k < from || k > to) continue;
      s += "<line class=\"key\" x1=\"" + num(x(k)) + "\" x2=\"" + num(x(k)) + "\" y1=\"" + num(kKeyTop) + "\" y2=\"" +
           num(kKeyTop + kKeyHeight) + "\" stroke=\"#1e88e5\" stroke-width=\"1\"/>\n";
    }
  s += "</g>\n<g id=\"axis\" fill=\"#333333\">\n";
  s += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + plot) + "\" y1=\"" + num(kAxisY) + "\" y2=\"" + num(kAxisY) +
       "\" stroke=\"#333333\"/>\n";
  // Labels at round local times, at least 90 units apart.
  const int64_t step = axis_step_ms(to - from, 90.0 / plot);
  const int64_t off = local_offset_ms(from);
  int64_t tick = ((from + off) / step + 1) * step - off;
  if (tick - step >= from) tick -= step;
  for (; tick <= to; tick += step) {
    const double tx = x(tick);
    s += "<line x1=\"" + num(tx) + "\" x2=\"" + num(tx) + "\" y1=\"" + num(kAxisY) + "\" y2=\"" + num(kAxisY + 4) +
         "\" stroke=\"#333333\"/>\n";
    s += "<text class=\"label\" x=\"" + num(tx) + "\" y=\"" + num(kAxisY + 15) + "\" text-anchor=\"middle\">" +
         clock_label(tick, step) + "</text>\n";
  }
  s += "</g>\n<g id=\"legend\">\n";
  s += "<rect x=\"" + num(kLeft) + "\" y=\"3\" width=\"10\" height=\"10\" fill=\"#43a047\"/><text x=\"" + num(kLeft + 14) +
       "\" y=\"" + num(kLegendY) + "\">recorded</text>\n";
  s += "<rect x=\"" + num(kLeft + 80) + "\" y=\"3\" width=\"10\" height=\"10\" fill=\"#e53935\"/><text x=\"" +
       num(kLeft + 94) + "\" y=\"" + num(kLegendY) + "\">outage</text>\n";
  s += "<line x1=\"" + num(kLeft + 155) + "\" x2=\"" + num(kLeft + 155) + "\" y1=\"3\" y2=\"13\" stroke=\"#1e88e5\"/><text x=\"" +
       num(kLeft + 160) + "\" y=\"" + num(kLegendY) + "\">key frame" + (apart ? "" : "s (too dense to show)") + "</text>\n";
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace vxavi
