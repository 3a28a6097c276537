// export: a camera stream (a file, standard input, an AVI recording, the segments of an index or
// of a bucket) becomes an MP4 or Matroska file, or Matroska on standard output as it arrives. The
// input's records go to the clip (timing/clip.h), which hands the clip's to the writer
// (muxing/export_writer.h): pictures copied as they are and shown in display order at the
// camera's own times, audio decoded and placed by its stamps or its arrival, then AAC or PCM.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "cli/clip_times.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/temp_folder.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "commands/export_module.h"
#include "input/byte_source.h"
#include "input/clip_input.h"
#include "input/record_source.h"
#include "input/segment_index.h"
#include "muxing/export_writer.h"
#include "muxing/index_room.h"
#include "output/output_guard.h"
#include "reports/export_summary.h"
#include "storage/clip_fetch.h"
#include "storage/s3_client.h"

namespace vxavi {

namespace {

enum class AudioChoice { None, Aac, Pcm };

// What the options make of an export, whatever its input.
struct ExportPlan {
  bool matroska = false;
  AudioChoice audio = AudioChoice::Aac;
};

ExportPlan plan_of(const ExportOptions &o) {
  ExportPlan p;
  p.matroska = o.output == "-" || lower_extension(o.output) == ".mkv";
  p.audio = p.matroska ? AudioChoice::Pcm : AudioChoice::Aac;
  if (o.audio == "aac") p.audio = AudioChoice::Aac;
  else if (o.audio == "pcm") p.audio = AudioChoice::Pcm;
  else if (o.audio == "none") p.audio = AudioChoice::None;
  if (!p.matroska && p.audio == AudioChoice::Pcm)
    throw Failure("MP4 files carry AAC audio here; use --audio aac or none, or a .mkv file");
  return p;
}

ClipOptions clip_options(const ExportOptions &o, const ExportPlan &p, const ClipSpan &span, bool avi) {
  ClipOptions c;
  c.from = span.from;
  c.to = span.to;
  c.audio = p.audio != AudioChoice::None;
  if (o.frame_order == "stamps") c.order = FrameOrder::Stamps;
  else if (o.frame_order == "decode") c.order = FrameOrder::Decode;
  if (o.audio_placement == "stamps") c.placement = AudioPlacer::Mode::Stamps;
  else if (o.audio_placement == "arrival") c.placement = AudioPlacer::Mode::Arrival;
  c.avi = avi;
  return c;
}

ExportWriterOptions writer_options(const ExportOptions &o, const ExportPlan &p, const ClipOptions &c, int64_t room) {
  ExportWriterOptions w;
  w.muxer.container = p.matroska ? Container::Matroska : Container::Mp4;
  w.muxer.index_room = room;
  w.muxer.overwrite = o.overwrite;
  w.aac = p.audio == AudioChoice::Aac;
  w.live = o.output == "-";
  w.pcm_input = c.avi;
  w.order = c.order;
  w.start_ms = o.start_ms;
  w.summary = !o.quiet;
  return w;
}

// GCC 12 at -O3 takes the progress line's clock, stored in the Progress it is handed, for a
// pointer to a local that outlives it; it is a copied time point.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
void show_progress(Progress &progress, uint64_t bytes, uint64_t frames) { progress.update(bytes, frames, 1); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An input read into a clip (and told the bytes read so far).
using ClipReader = std::function<ClipRead(Clip &clip, const ReadProgress &progress)>;

// The one export every input takes: the input read into the clip and the writer, the files
// finished, then the warnings, the summary and the line of a stop signal.
int export_clip(const ExportOptions &o, const ExportPlan &plan, const ClipOptions &clip_options, int64_t room,
                const std::string &in_name, const ClipReader &read_input, const RecordSource *stream) {
  ExportWriter writer(o.output, writer_options(o, plan, clip_options, room));
  Clip clip(clip_options, writer);
  Progress progress(!o.quiet);
  ClipRead read;
  try {
    read = read_input(clip, [&](uint64_t bytes) { show_progress(progress, bytes, writer.frames()); });
    progress.clear();
  } catch (...) {
    progress.clear();
    throw;
  }
  // What the input held, said before the export may fail for want of pictures.
  if (!o.quiet && stream != nullptr) warn_skipped(stream->skips());
  if (!o.quiet && stop_signal() == 0 && read.incomplete > 0)
    warn(std::to_string(read.incomplete) + " bytes at the end of the stream form no complete record");
  const int stopped_by = stop_signal();
  if (stopped_by != 0 && !clip.started()) {
    if (!o.quiet)
      std::fprintf(stderr, "vxavi: stopped by %s before the first key frame; nothing exported\n",
                   signal_name(stopped_by).c_str());
    return 128 + stopped_by;
  }
  clip.finish();
  writer.finish();
  if (o.quiet) return stopped_by != 0 ? 128 + stopped_by : 0;

  ExportFacts facts;
  facts.input = in_name;
  facts.bytes = read.bytes;
  writer.describe(facts);
  facts.video = clip.video();
  facts.order = clip_options.order;
  facts.before_key = clip.before_key();
  facts.leading_left_out = clip.leading_left_out();
  facts.from = clip_options.from > 0 ? clip_options.from : (o.from.given() ? 0 : -1);
  facts.to = clip_options.to;
  facts.start = clip.start_time();
  facts.past_to = clip.past_to();
  facts.start_ms = o.start_ms;
  facts.audio_wanted = plan.audio != AudioChoice::None;
  facts.unusable_audio = clip.unusable_audio();
  facts.audio_seen = clip.audio_seen();
  for (const std::string &w : export_warnings(facts)) warn(w);
  // The summary goes to standard error when the file goes to standard output.
  print_export_summary(o.output == "-" ? stderr : stdout, facts, o.json);
  if (stopped_by != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: %s\n", export_stop_line(signal_name(stopped_by), writer.frames(), read.bytes, facts.output).c_str());
    return 128 + stopped_by;
  }
  return 0;
}

// A camera stream, from a file or standard input, or an AVI recording from its file.
int export_stream(const ExportOptions &o, const ExportPlan &plan) {
  ByteSource input(o.input);
  check_output(o.output, {o.input}, o.overwrite);
  const ClipSpan span = stream_clip_span(o.from, o.to, o.start_ms, o.start_offset_minutes);
  // The first stop signal ends the reading; the files are finished as at the input's end.
  catch_stop_signals();
  av_log_set_level(AV_LOG_ERROR);
  if (input.mapped() && starts_as_avi(input.map(), input.size())) {
    return export_clip(o, plan, clip_options(o, plan, span, true), 0, input.name(),
                       [&](Clip &clip, const ReadProgress &) { return read_avi(input, clip, {o.fps, 0, 0}); }, nullptr);
  }
  int64_t room = 0;
  if (!plan.matroska && input.mapped()) {
    ByteSource look(o.input);
    RecordSource records(look);
    room = index_room(records, look.size());
  }
  RecordSource records(input);
  return export_clip(o, plan, clip_options(o, plan, span, false), room, input.name(),
                     [&](Clip &clip, const ReadProgress &progress) { return read_stream(records, clip, progress); }, &records);
}

// A clip by wall-clock time from the segments of a recording's index: the times become ticks
// from the first frame of the segments that hold it, as the export of a stream takes them.
int export_index(const ExportOptions &given, const ExportPlan &plan) {
  check_output(given.output, {given.input}, given.overwrite);
  const std::vector<SegmentEntry> listed = read_index(given.input);
  const SegmentEntry *first = nullptr;
  for (const SegmentEntry &e : listed)
    if (!e.removed) {
      first = &e;
      break;
    }
  if (first == nullptr) throw Failure("the index '" + given.input + "' lists no segments");
  // Seconds count from the index's first segment, HH:MM:SS at the offset its times are written in.
  const WallSpan wall = index_clip_span(given.from, given.to, first->start_ms, first->start_offset_minutes);
  SegmentSpan segments = segments_for(given.input, wall.from.value_or(-1), wall.to.value_or(-1));
  // Segments stored in a bucket and gone from the disk (the spool) come from their objects.
  std::optional<TempFolder> copies;
  const s3::BucketReads fetched =
      s3::fetch_missing_segments(segments, wall.from.value_or(-1), wall.to.value_or(-1), given.s3_endpoint, [&] {
        copies.emplace("vxavi-clip", "the segments read from the bucket");
        return copies->path();
      });
  if (fetched.segments > 0 && !given.quiet)
    std::fprintf(stderr, "vxavi: %zu of the %zu segments read from the bucket: %llu bytes (%llu requests)\n", fetched.segments,
                 segments.segments.size(), static_cast<unsigned long long>(fetched.bytes_received),
                 static_cast<unsigned long long>(fetched.requests));
  for (const std::string &p : segments.paths) check_output(given.output, {p}, given.overwrite);
  ExportOptions o = given;
  o.start_ms = segments.base_ms;
  const ClipSpan span = span_after(wall, segments.base_ms);
  av_log_set_level(AV_LOG_ERROR);
  catch_stop_signals();
  const std::size_t n = segments.paths.size();
  return export_clip(o, plan, clip_options(o, plan, span, true), 0,
                     o.input + " (" + std::to_string(n) + (n == 1 ? " segment)" : " segments)"),
                     [&](Clip &clip, const ReadProgress &progress) { return read_segments(segments, clip, progress); },
                     nullptr);
}

// A clip of the segments in a bucket: fetched by ranged GETs into a folder of its own, then
// exported as from a local index.
int export_bucket(const ExportOptions &given, const ExportPlan &plan) {
  check_output(given.output, {}, given.overwrite);
  const s3::Location where = s3::parse_location(given.input);
  const TempFolder folder("vxavi-clip", "the clip");
  // Seconds count from the first segment the bucket lists and times of day are read on its day at
  // its offset, as for an index (an ISO 8601 time carries its own).
  auto resolve = [&](const std::string &text, int64_t day, const s3::DayOffset &offset, const char *option) -> int64_t {
    const ClipBound bound = parse_clip_bound(option, text);
    const bool time_of_day = bound.wall_clock() && !parse_iso8601_ms(text);
    return *clip_bound_ms(bound, day, time_of_day ? offset() : 0);
  };
  int64_t from_ms = -1, to_ms = -1;
  const s3::ClipFetch got =
      s3::fetch_clip(where, given.s3_endpoint, given.from.text, given.to.text, folder.path(), resolve, &from_ms, &to_ms);
  if (!given.quiet)
    std::fprintf(stderr, "vxavi: %s: %zu segments, %llu bytes read of their %llu (%llu requests)\n",
                 where.url().c_str(), got.segments, static_cast<unsigned long long>(got.bytes_received),
                 static_cast<unsigned long long>(got.object_bytes), static_cast<unsigned long long>(got.requests));
  ExportOptions o = given;
  o.input = got.index_path;
  o.from = parse_clip_bound("--from", from_ms >= 0 ? format_iso8601_local(from_ms) : "");
  o.to = parse_clip_bound("--to", to_ms >= 0 ? format_iso8601_local(to_ms) : "");
  return export_index(o, plan);
}

}  // namespace

int run_export(const ExportOptions &o) {
  const ExportPlan plan = plan_of(o);
  if (s3::is_s3_url(o.input)) return export_bucket(o, plan);
  if (lower_extension(o.input) == ".jsonl") return export_index(o, plan);
  return export_stream(o, plan);
}

}  // namespace vxavi

// The module's entry point: failures become messages and exit status 1, as in the tool.
extern "C" __attribute__((visibility("default"))) int vxavi_export_main(const vxavi::ExportOptions *options) {
  try {
    return vxavi::run_export(*options);
  } catch (const vxavi::s3::S3Error &e) {
    // The bucket did not answer or refused: not the clip's fault, and a later try may work.
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return vxavi::kExitStorageFailed;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 1;
  }
}
