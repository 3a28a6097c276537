// What an export says when it is done: the summary (one report tree, printed as text for people or
// as one JSON object), the warnings about what the stream's stamps and audio made it do, and the
// line of an export a stop signal ended. Every way into export (a stream, an AVI recording, an
// index's segments) reports through these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "reports/report.h"
#include "timing/clip.h"
#include "timing/display_times.h"
#include "timing/export_timing.h"

namespace vxavi {

struct ExportFacts {
  std::string input;  // as named in the summary
  uint64_t bytes = 0;
  std::string output;     // "standard output" for "-"
  std::string container;  // "MP4", "Matroska"
  // The video: its first picture's format, the frames written and their times.
  ClipVideo video;
  uint64_t frames = 0;
  DisplayTimes times;
  FrameOrder order = FrameOrder::Auto;
  int reorder_depth = 0;
  bool fixed_rate = false;
  uint64_t stamps_moved = 0, stamps_back = 0, own_stamp = 0;
  uint64_t before_key = 0;
  uint64_t leading_left_out = 0;  // leading pictures of the clip's first key frame left out
  // The clip: where it was asked to start and end (ticks from the stream's first frame; < 0: not
  // asked) and where it starts, with the wall clock of the stream's first frame when known.
  int64_t from = -1, to = -1;
  int64_t start = 0;
  uint64_t past_to = 0;
  int64_t start_ms = -1;
  // The audio.
  bool audio_wanted = true;
  std::string audio_codec;  // "AAC", "16-bit PCM"
  bool audio_track = false, audio_started = false;
  std::map<std::string, uint64_t> audio_kinds;
  int64_t audio_first = 0, audio_end = 0;  // samples
  bool audio_by_arrival = false;
  AudioPlacer::Reason audio_reason = AudioPlacer::Reason::None;
  uint64_t audio_discontinuities = 0, audio_unknown = 0, audio_undecodable = 0;
  uint64_t unusable_audio = 0;
  bool audio_seen = false;
};

// The summary as one tree: the JSON object's fields, and what the text lines show.
Value export_summary(const ExportFacts &facts);
// The summary's text lines, laid out from the tree.
std::string export_summary_text(const Value &summary);
// Prints the summary (JSON or text) to f.
void print_export_summary(std::FILE *f, const ExportFacts &facts, bool json);

// What the warnings say ("vxavi: warning: " is put in front of each).
std::vector<std::string> export_warnings(const ExportFacts &facts);

// "stopped by SIGINT: 250 video frames of 123 bytes of input exported into OUT, finished".
std::string export_stop_line(const std::string &signal, uint64_t frames, uint64_t bytes, const std::string &output);

}  // namespace vxavi
