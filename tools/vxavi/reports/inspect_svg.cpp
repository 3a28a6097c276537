// The SVG timeline of a camera stream, drawn by hand: one lane of bitrate bars (one per second),
// one of key frame ticks, one of audio presence, gaps shaded across all lanes, a time axis.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/output_guard.h"
#include "reports/inspect_svg.h"
#include "input/timeline.h"
#include "cli/tool.h"

namespace vxavi {

namespace {

constexpr double kWidth = 1000;
constexpr double kLeft = 70;     // room for the lane names
constexpr double kRight = 20;
constexpr double kRateTop = 40, kRateHeight = 120;
constexpr double kKeyTop = 175, kKeyHeight = 24;
constexpr double kAudioTop = 210, kAudioHeight = 16;
constexpr double kAxisY = 240;
constexpr double kHeight = 270;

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

// An axis step of 1, 2 or 5 x 10^n seconds giving at most about ten labels.
double axis_step(double span) {
  const double raw = std::max(span / 10.0, 1e-3);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

}  // namespace

void write_svg(const std::string &path, const std::string &title, const StreamFacts &s, bool overwrite) {
  const double span_ticks = s.frames == 0 ? 0 : static_cast<double>(s.last_time);
  const double last_second = s.seconds.empty() ? 0 : static_cast<double>(s.seconds.rbegin()->first + 1);
  const double seconds = std::max({span_ticks / kTicksPerSecond, last_second, 1.0});
  const double plot = kWidth - kLeft - kRight;
  auto x_of = [&](double sec) { return kLeft + plot * sec / seconds; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) +
         "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  svg += "<title>" + escaped(title) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) + "\" fill=\"white\"/>\n";
  svg += "<text x=\"" + num(kLeft) + "\" y=\"18\" font-size=\"13\">" + escaped(title) + "</text>\n";
  if (s.capped())
    svg += "<text id=\"capped\" x=\"" + num(kWidth - kRight) + "\" y=\"18\" text-anchor=\"end\">a long stream: the first " +
           std::to_string(s.seconds.size()) + " s, " + std::to_string(s.key_frames.size()) + " key frames and " +
           std::to_string(s.gaps.gaps.size()) + " gaps are drawn</text>\n";

  // Gaps first, so that the lanes are drawn over the shading.
  svg += "<g id=\"gaps\" fill=\"#f4a3a3\" fill-opacity=\"0.5\">\n";
  for (const Gap &g : s.gaps.gaps) {
    const double x0 = x_of(static_cast<double>(g.at) / kTicksPerSecond);
    const double x1 = x_of(static_cast<double>(g.at + g.length) / kTicksPerSecond);
    svg += "<rect class=\"gap\" x=\"" + num(x0) + "\" y=\"" + num(kRateTop) + "\" width=\"" + num(std::max(x1 - x0, 1.0)) +
           "\" height=\"" + num(kAxisY - kRateTop) + "\"><title>gap of " + num(static_cast<double>(g.length) / kTicksPerSecond) +
           " s at " + num(static_cast<double>(g.at) / kTicksPerSecond) + " s</title></rect>\n";
  }
  svg += "</g>\n";

  // Bitrate per second.
  uint64_t peak = 1;
  for (const auto &[second, facts] : s.seconds) peak = std::max(peak, facts.bytes);
  svg += "<text x=\"4\" y=\"" + num(kRateTop + 12) + "\">kbit/s</text>\n";
  svg += "<text x=\"4\" y=\"" + num(kRateTop + 26) + "\">max " + num(static_cast<double>(peak) * 8 / 1000) + "</text>\n";
  svg += "<g id=\"bitrate\" fill=\"#4a78b5\">\n";
  for (const auto &[i, facts] : s.seconds) {
    const double h = kRateHeight * static_cast<double>(facts.bytes) / static_cast<double>(peak);
    const double x0 = x_of(static_cast<double>(i)), x1 = x_of(static_cast<double>(i + 1));
    svg += "<rect class=\"rate\" x=\"" + num(x0) + "\" y=\"" + num(kRateTop + kRateHeight - h) + "\" width=\"" +
           num(std::max(x1 - x0 - 0.5, 0.5)) + "\" height=\"" + num(h) + "\"><title>" + std::to_string(i) + " s: " +
           num(static_cast<double>(facts.bytes) * 8 / 1000) + " kbit/s</title></rect>\n";
  }
  svg += "</g>\n";

  // Key frames.
  svg += "<text x=\"4\" y=\"" + num(kKeyTop + 16) + "\">key frames</text>\n";
  svg += "<g id=\"key-frames\" stroke=\"#222\" stroke-width=\"1.5\">\n";
  for (const int64_t t : s.key_frames) {
    const double x = x_of(static_cast<double>(t) / kTicksPerSecond);
    svg += "<line class=\"key\" x1=\"" + num(x) + "\" y1=\"" + num(kKeyTop) + "\" x2=\"" + num(x) + "\" y2=\"" +
           num(kKeyTop + kKeyHeight) + "\"/>\n";
  }
  svg += "</g>\n";

  // Audio presence by second.
  svg += "<text x=\"4\" y=\"" + num(kAudioTop + 12) + "\">audio</text>\n";
  svg += "<g id=\"audio\" fill=\"#5aa55a\">\n";
  // One bar per run of consecutive seconds with audio.
  for (auto it = s.seconds.begin(); it != s.seconds.end();) {
    if (!it->second.audio) {
      ++it;
      continue;
    }
    const int64_t i = it->first;
    int64_t j = i;
    for (++it; it != s.seconds.end() && it->first == j + 1 && it->second.audio; ++it) ++j;
    const double x0 = x_of(static_cast<double>(i)), x1 = x_of(static_cast<double>(j + 1));
    svg += "<rect class=\"audio\" x=\"" + num(x0) + "\" y=\"" + num(kAudioTop) + "\" width=\"" + num(x1 - x0) +
           "\" height=\"" + num(kAudioHeight) + "\"/>\n";
  }
  svg += "</g>\n";

  // Time axis.
  svg += "<g id=\"axis\" stroke=\"#444\">\n";
  svg += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(kAxisY) + "\" x2=\"" + num(kLeft + plot) + "\" y2=\"" + num(kAxisY) + "\"/>\n";
  const double step = axis_step(seconds);
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const double x = x_of(t);
    svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(kAxisY) + "\" x2=\"" + num(x) + "\" y2=\"" + num(kAxisY + 5) + "\"/>\n";
    char label[32];
    std::snprintf(label, sizeof label, step < 1 ? "%.1f s" : "%.0f s", t);
    svg += "<text class=\"tick-label\" x=\"" + num(x) + "\" y=\"" + num(kAxisY + 18) +
           "\" stroke=\"none\" fill=\"#222\" text-anchor=\"middle\">" + label + "</text>\n";
  }
  svg += "</g>\n</svg>\n";

  if (path == "-") {
    if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0)
      throw Failure(std::string("writing the timeline to standard output failed: ") + std::strerror(errno));
    return;
  }
  CreatedOutput created = create_output(path, overwrite);
  // A timeline that could not be written whole is not left behind.
  DiscardUnlessKept discard(created);
  std::FILE *f = std::fopen(created.open_path.c_str(), "wb");
  if (f == nullptr) throw Failure("cannot create '" + path + "': " + std::strerror(errno));
  const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  const int write_errno = errno;
  if (std::fclose(f) != 0 || !ok) throw Failure("writing '" + path + "' failed: " + std::strerror(ok ? errno : write_errno));
  discard.keep();
}

}  // namespace vxavi
