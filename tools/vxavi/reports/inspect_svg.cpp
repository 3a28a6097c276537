// The SVG timeline of a camera stream, drawn by hand: one lane of bitrate bars (one per second),
// one of key frame ticks, one of audio presence, gaps shaded across all lanes, a time axis.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/tool.h"
#include "output/output_guard.h"
#include "reports/inspect_svg.h"
#include "reports/svg_text.h"
#include "timing/timeline.h"

namespace vxavi {

namespace {

// Lanes are stacked by hand, in SVG units from the top: bitrate 40 to 160, key frames 175 to 199,
// audio 210 to 226, axis at 240 with its labels at 258. None is derived from another, so moving or
// growing one means checking those below and kHeight.
constexpr double kWidth = 1000;
constexpr double kLeft = 70;     // room for the lane names
constexpr double kRight = 20;
constexpr double kRateTop = 40, kRateHeight = 120;
constexpr double kKeyTop = 175, kKeyHeight = 24;
constexpr double kAudioTop = 210, kAudioHeight = 16;
constexpr double kAxisY = 240;
constexpr double kHeight = 270;

// An axis step of 1, 2 or 5 x 10^n seconds giving at most about ten labels.
double axis_step(double span) {
  // The floor keeps log10 away from 0. Example: a span of 73 s gives raw 7.3 and mag 1; 1, 2 and 5
  // are too small, so the step is 10 and the labels run from 0 to 70.
  const double raw = std::max(span / 10.0, 1e-3);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  // Reached only if rounding leaves raw just above 10 * mag.
  return 10 * mag;
}

}  // namespace

// Builds the whole drawing in memory before any output is opened. A failed write throws Failure;
// overwrite matters only for a file, not for standard output.
void write_svg(const std::string &path, const std::string &title, const StreamFacts &s, bool overwrite) {
  const double span_ticks = s.frames == 0 ? 0 : static_cast<double>(s.last_time);
  const double last_second = s.seconds.empty() ? 0 : static_cast<double>(s.seconds.rbegin()->first + 1);
  // The time that the full width stands for. An entry for second 9 reaches to 10, so a last frame
  // at 9.96 s gives 10. The minimum of 1 keeps x_of from dividing by zero for an empty stream or a
  // single frame.
  const double seconds = std::max({span_ticks / kTicksPerSecond, last_second, 1.0});
  const double plot = kWidth - kLeft - kRight;
  // Example: the plot is 1000 - 70 - 20 = 910 wide, so in a 10 s stream second 5 lies at 70 + 455
  // = 525.
  auto x_of = [&](double sec) { return kLeft + plot * sec / seconds; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svg_number(kWidth) + "\" height=\"" + svg_number(kHeight) +
         "\" viewBox=\"0 0 " + svg_number(kWidth) + " " + svg_number(kHeight) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  // The title comes from the caller and is escaped in both places, since a bare & or < would make
  // the XML malformed.
  svg += "<title>" + svg_escaped(title) + "</title>\n";
  // SVG has no background of its own and paints in document order, so this must stay ahead of the
  // lanes.
  svg += "<rect x=\"0\" y=\"0\" width=\"" + svg_number(kWidth) + "\" height=\"" + svg_number(kHeight) + "\" fill=\"white\"/>\n";
  svg += "<text x=\"" + svg_number(kLeft) + "\" y=\"18\" font-size=\"13\">" + svg_escaped(title) + "</text>\n";
  if (s.capped())
    svg += "<text id=\"capped\" x=\"" + svg_number(kWidth - kRight) + "\" y=\"18\" text-anchor=\"end\">a long stream: the first " +
           std::to_string(s.seconds.size()) + " s, " + std::to_string(s.key_frames.size()) + " key frames and " +
           std::to_string(s.gaps.gaps.size()) + " gaps are drawn</text>\n";

  // Gaps first, so that the lanes are drawn over the shading.
  svg += "<g id=\"gaps\" fill=\"#f4a3a3\" fill-opacity=\"0.5\">\n";
  // Only gaps are shaded, not discontinuities. A width of at least 1 keeps short ones visible: 1 s
  // of a 10000 s stream would be 0.09 wide.
  for (const Gap &g : s.gaps.gaps) {
    const double x0 = x_of(static_cast<double>(g.at) / kTicksPerSecond);
    const double x1 = x_of(static_cast<double>(g.at + g.length) / kTicksPerSecond);
    svg += "<rect class=\"gap\" x=\"" + svg_number(x0) + "\" y=\"" + svg_number(kRateTop) + "\" width=\"" + svg_number(std::max(x1 - x0, 1.0)) +
           "\" height=\"" + svg_number(kAxisY - kRateTop) + "\"><title>gap of " + svg_number(static_cast<double>(g.length) / kTicksPerSecond) +
           " s at " + svg_number(static_cast<double>(g.at) / kTicksPerSecond) + " s</title></rect>\n";
  }
  svg += "</g>\n";

  // Bitrate per second.
  uint64_t peak = 1;
  // The last second counts here and gets a bar even when cut short, while stream_report leaves it
  // out if there are others, so the two maxima can differ.
  for (const auto &[second, facts] : s.seconds) peak = std::max(peak, facts.bytes);
  svg += "<text x=\"4\" y=\"" + svg_number(kRateTop + 12) + "\">kbit/s</text>\n";
  svg += "<text x=\"4\" y=\"" + svg_number(kRateTop + 26) + "\">max " + svg_number(static_cast<double>(peak) * 8 / 1000) + "</text>\n";
  svg += "<g id=\"bitrate\" fill=\"#4a78b5\">\n";
  for (const auto &[i, facts] : s.seconds) {
    // Bars are scaled to the peak and, as y grows downwards, start at the lane's bottom less their
    // height: half the peak gives h 60 and y 100, ending at 160.
    const double h = kRateHeight * static_cast<double>(facts.bytes) / static_cast<double>(peak);
    const double x0 = x_of(static_cast<double>(i)), x1 = x_of(static_cast<double>(i + 1));
    // The 0.5 taken off separates neighbouring bars. Past 910 s a second is narrower than 1, and
    // the lower limit keeps its bar from vanishing.
    svg += "<rect class=\"rate\" x=\"" + svg_number(x0) + "\" y=\"" + svg_number(kRateTop + kRateHeight - h) + "\" width=\"" +
           svg_number(std::max(x1 - x0 - 0.5, 0.5)) + "\" height=\"" + svg_number(h) + "\"><title>" + std::to_string(i) + " s: " +
           svg_number(static_cast<double>(facts.bytes) * 8 / 1000) + " kbit/s</title></rect>\n";
  }
  svg += "</g>\n";

  // Key frames.
  svg += "<text x=\"4\" y=\"" + svg_number(kKeyTop + 16) + "\">key frames</text>\n";
  svg += "<g id=\"key-frames\" stroke=\"#222\" stroke-width=\"1.5\">\n";
  for (const int64_t t : s.key_frames) {
    const double x = x_of(static_cast<double>(t) / kTicksPerSecond);
    svg += "<line class=\"key\" x1=\"" + svg_number(x) + "\" y1=\"" + svg_number(kKeyTop) + "\" x2=\"" + svg_number(x) + "\" y2=\"" +
           svg_number(kKeyTop + kKeyHeight) + "\"/>\n";
  }
  svg += "</g>\n";

  // Audio presence by second.
  svg += "<text x=\"4\" y=\"" + svg_number(kAudioTop + 12) + "\">audio</text>\n";
  svg += "<g id=\"audio\" fill=\"#5aa55a\">\n";
  // One bar per run of consecutive seconds with audio.
  for (auto it = s.seconds.begin(); it != s.seconds.end();) {
    if (!it->second.audio) {
      ++it;
      continue;
    }
    const int64_t i = it->first;
    int64_t j = i;
    // Moves the iterator past the run, which is why the outer loop has no step of its own. A
    // second without an entry breaks the run too: audio in seconds 0, 1, 2 and 5 gives bars from 0
    // to 3 and from 5 to 6.
    for (++it; it != s.seconds.end() && it->first == j + 1 && it->second.audio; ++it) ++j;
    const double x0 = x_of(static_cast<double>(i)), x1 = x_of(static_cast<double>(j + 1));
    svg += "<rect class=\"audio\" x=\"" + svg_number(x0) + "\" y=\"" + svg_number(kAudioTop) + "\" width=\"" + svg_number(x1 - x0) +
           "\" height=\"" + svg_number(kAudioHeight) + "\"/>\n";
  }
  svg += "</g>\n";

  // Time axis.
  svg += "<g id=\"axis\" stroke=\"#444\">\n";
  svg += "<line x1=\"" + svg_number(kLeft) + "\" y1=\"" + svg_number(kAxisY) + "\" x2=\"" + svg_number(kLeft + plot) + "\" y2=\"" + svg_number(kAxisY) + "\"/>\n";
  const double step = axis_step(seconds);
  // Adding a step such as 0.1 over and over gathers rounding error; the small allowance keeps the
  // last tick from being lost to it.
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const double x = x_of(t);
    svg += "<line x1=\"" + svg_number(x) + "\" y1=\"" + svg_number(kAxisY) + "\" x2=\"" + svg_number(x) + "\" y2=\"" + svg_number(kAxisY + 5) + "\"/>\n";
    char label[32];
    // The axis covers at least 1 s, so the step is at least 0.1 and one decimal is enough; from 1
    // up the steps are whole.
    std::snprintf(label, sizeof label, step < 1 ? "%.1f s" : "%.0f s", t);
    // The stroke is turned off because the text would otherwise inherit the group's and be drawn
    // with an outline.
    svg += "<text class=\"tick-label\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(kAxisY + 18) +
           "\" stroke=\"none\" fill=\"#222\" text-anchor=\"middle\">" + label + "</text>\n";
  }
  svg += "</g>\n</svg>\n";

  if (path == "-") {
    // The flush is part of the test, since a buffered write may fail only then.
    if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0)
      throw Failure(std::string("writing the timeline to standard output failed: ") + std::strerror(errno));
    return;
  }
  CreatedOutput created = create_output(path, overwrite);
  // A timeline that could not be written whole is not left behind.
  DiscardUnlessKept discard(created);
  // Opens the path that create_output gave, while the messages name the one the user knows. The
  // guard already stands, so a throw from here on discards the output.
  std::FILE *f = std::fopen(created.open_path.c_str(), "wb");
  if (f == nullptr) throw Failure("cannot create '" + path + "': " + std::strerror(errno));
  const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  // Saved at once, because fclose may change errno before the message is made.
  const int write_errno = errno;
  // fclose comes first in the condition so that the file is closed even after a failed write. It
  // can fail by itself when the last buffered bytes go out.
  if (std::fclose(f) != 0 || !ok) throw Failure("writing '" + path + "' failed: " + std::strerror(ok ? errno : write_errno));
  // Only after a successful close is the file known to have been written whole, so keeping it must
  // stay last.
  discard.keep();
}

}  // namespace vxavi
