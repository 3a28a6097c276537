// The timeline of a camera's recording over a window of wall-clock time, as an SVG for serve's
// page: the recorded spans (the segments of its index), the times without recording between and
// around them (outages, with their reason when the index gives one), key frames where the window
// is short enough for them to be told apart, a time axis with labels in local time, a legend.
// The root element says which window it draws and where its plot area lies (data-from-ms,
// data-to-ms, data-plot-x0, data-plot-x1 in the viewBox's units), so that a page maps a click to
// a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

struct TimeSpan {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  std::string reason;  // an outage's, when known
};

struct RecordingTimeline {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  std::vector<TimeSpan> recorded;    // in time order
  std::vector<TimeSpan> outages;     // in time order (as the recorder listed them)
  std::vector<int64_t> key_frames;   // wall clock of each key frame in the window
  std::string title;
};

std::string recording_timeline_svg(const RecordingTimeline &t);

// The outages to draw between from and to: the times between the recorded spans (in time order),
// each with the reason of the listed outage (the recorder's, in time order) that covers most of
// it, and the listed outages that lie in no such time (before the first span, after the last).
std::vector<TimeSpan> timeline_outages(const std::vector<TimeSpan> &recorded, const std::vector<TimeSpan> &listed, int64_t from,
                                       int64_t to);

// The spacing of the time axis' labels for a window: the first of 1 s, 2 s, 5 s, 10 s, 15 s,
// 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h that leaves at least min_labels_apart of
// the window between labels.
int64_t axis_step_ms(int64_t window_ms, double min_labels_apart);

}  // namespace vxavi
