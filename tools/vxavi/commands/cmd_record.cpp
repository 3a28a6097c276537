// record: a camera stream (a file or standard input) becomes an AVI file through the recording
// exports, exactly as a client feeds them; optionally split into several files near a size.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/record_source.h"
#include "output/output_guard.h"
#include "output/record_feed.h"
#include "output/recorder.h"
#include "output/segments.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "reports/report.h"
#include "storage/segment_archive.h"
#include "vx_avi/recording.h"

namespace vxavi {

namespace {

std::string audio_text(const Stats &s) {
  if (s.audio_packets.empty() || s.in_file.audio_chunks == 0) return "none";
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, ", %.3f s", static_cast<double>(s.in_file.audio_bytes) / 16000.0);
  return audio_packets_text(s.audio_packets) + seconds;
}

std::string video_text(const Stats &s) {
  char text[160];
  if (s.in_file.video_frames > 1 && s.video_frames > 1)
    std::snprintf(text, sizeof text, "%llu frames, %.3f s from first to last, %.3f fps measured",
                  static_cast<unsigned long long>(s.in_file.video_frames), s.span_seconds(), s.fps());
  else
    std::snprintf(text, sizeof text, "%llu frames (too few to measure a frame rate)",
                  static_cast<unsigned long long>(s.in_file.video_frames));
  return text;
}


}  // namespace

int run_record(const RecordOptions &given) {
  RecordOptions o = given;
  if (o.piece_size < 1 || o.piece_size > 0x7FFFFFFF) throw Failure("--piece-size must be 1 to 2147483647");
  if (o.split_size != 0 && (o.split_size < 65536 || o.split_size > kLibraryLimit))
    throw Failure("--split-size must be 65536 to 2000000000 bytes");
  // Before anything is opened: no output may be the input or replace a file unasked. The parts a
  // split recording may write are checked as far as the numbering's three digits go.
  const bool segmented = o.segment_ms > 0;
  if (segmented) {
    // Each segment's name is checked as it opens; one that is taken gets a number.
    const std::string bad = check_name_pattern(o.output);
    if (!bad.empty()) throw Failure("the name pattern '" + o.output + "' cannot be used: " + bad);
    if (!o.index.empty()) {
      // The index is opened (and made) with the run, before any input is read.
      check_output(o.index, {o.input}, true);
    }
  } else if (!o.index.empty() || o.keep_count != 0 || o.keep_bytes != 0 || o.keep_ms != 0) {
    throw Failure("--index and --keep need --segment-time");
  } else {
    check_output(o.output, {o.input}, o.overwrite);
  }
  if (o.split_size != 0 && !segmented)
    for (std::size_t n = 1; n < 1000; ++n) check_output(numbered_path(o.output, n), {o.input}, o.overwrite);

  ByteSource in(o.input, o.piece_size);
  const std::string &in_name = in.name();
  RecordSource source(in);

  // --s3: the segments are a spool; each closed one goes to the bucket (the keep rules apply
  // there), and its local file once the bucket holds it.
  std::unique_ptr<s3::SegmentArchive> archive;
  if (!o.s3.empty()) {
    if (!segmented) throw Failure("--s3 needs --segment-time");
    s3::ArchiveOptions a;
    a.where = s3::parse_location(o.s3);
    a.endpoint_option = o.s3_endpoint;
    a.index = o.index;
    a.keep_local = o.keep_local;
    a.keep = KeepRules{o.keep_count, o.keep_bytes, o.keep_ms};
    a.spool_max = o.spool_max;
    a.quiet = o.quiet;
    archive = std::make_unique<s3::SegmentArchive>(a);
    o.segment_closing = [&archive](SegmentEntry &e, const std::string &path) { return archive->closing(e, path); };
    o.segment_closed = [&archive](const SegmentEntry &e, const std::string &path, const std::string &line) {
      archive->closed(e, path, line);
    };
  } else if (o.keep_local || o.spool_max != 0 || !o.s3_endpoint.empty()) {
    throw Failure("--keep-local, --spool-max and --s3-endpoint go with --s3");
  }
  catch_stop_signals();

  StdoutCapture capture;
  std::unique_ptr<Recorder> recorder;
  try {
    recorder = std::make_unique<Recorder>(o);
  } catch (...) {
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  Progress progress(!o.quiet);
  const bool split = o.split_size != 0 || segmented;
  GapRule gaps;
  RecordFeed feed(*recorder, split, o.fill_gaps ? &gaps : nullptr);
  std::vector<std::pair<std::string, Stats>> files;
  std::unique_ptr<SegmentRun> segment_run;
  std::string overrun_text;
  bool grew_past_size = false;
  try {
    for (RecordSource::Step step; (step = source.next()) != RecordSource::Step::End;) {
      feed.take(step, source);
      if (step == RecordSource::Step::PieceEnd) progress.update(in.bytes_read(), recorder->frames(), recorder->files());
    }
    feed.finish();
    files = recorder->finish();
    segment_run = recorder->take_segments();
    grew_past_size = recorder->grew_past_size();
    recorder.reset();
  } catch (...) {
    progress.clear();
    recorder.reset();
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
  progress.clear();
  overrun_text = capture.finish();
  // What is not yet in the bucket when a stop signal comes stays in the journal for the next run.
  bool drained = true;
  if (archive) drained = archive->finish([] { return stop_signal() != 0; });
  const int stopped_by = stop_signal();

  Stats total;
  for (const auto &[path, stats] : files) total.add(stats);
  std::size_t overruns = 0;
  for (std::size_t p = overrun_text.find("BUFFER OVERRUN"); p != std::string::npos;
       p = overrun_text.find("BUFFER OVERRUN", p + 1))
    ++overruns;
  if (total.in_file.video_frames == 0 && total.in_file.audio_chunks == 0) {
    // Nothing recorded: the files made for it go again.
    for (const auto &f : files) std::remove(f.first.c_str());
    if (source.video_frames() + source.audio_packets() > 0 && stopped_by == 0) {
      if (!o.quiet && !overrun_text.empty()) std::fputs(overrun_text.c_str(), stderr);
      throw Failure("none of the " + std::to_string(source.video_frames()) + " video frames and " +
                    std::to_string(source.audio_packets()) + " audio packets of " + in_name + " reached the file (" +
                    std::to_string(overruns) + " buffer overruns in the library); nothing recorded");
    }
    if (stopped_by != 0) {
      if (!o.quiet) std::fprintf(stderr, "vxavi: stopped by %s before any camera record arrived; nothing recorded\n",
                                 signal_name(stopped_by).c_str());
      return 128 + stopped_by;
    }
    if (in.bytes_read() == 0) throw Failure("no camera records in " + in_name + ": it is empty");
    throw Failure("no camera records in " + in_name + " (first bytes: " + hex_bytes(in.first_bytes(), 8) + ")");
  }
  if (o.json && !o.quiet) {
    // Progress and warnings stay on standard error; the summary is one object.
    std::fputs(overrun_text.c_str(), stderr);
    warn_skipped(source.skips());
    if (stopped_by == 0 && source.incomplete() > 0)
      warn(std::to_string(source.incomplete()) + " bytes at the end of the stream form no complete record");
  }
  if (o.json) {
    Value v;
    Value &in_v = v.set("input", Value::object());
    in_v.set("file", Value::text(in_name));
    in_v.set("bytes", Value::integer(static_cast<int64_t>(in.bytes_read())));
    in_v.set("skipped_bytes", Value::integer(static_cast<int64_t>(source.skips().bytes)));
    in_v.set("incomplete_at_end", Value::integer(static_cast<int64_t>(source.incomplete())));
    Value &list = v.set("files", Value::list());
    const SegmentRun *segs = segment_run.get();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Stats &st = files[i].second;
      Value &f = list.push(Value::object());
      f.set("file", Value::text(files[i].first));
      f.set("frames", Value::integer(static_cast<int64_t>(st.in_file.video_frames)));
      f.set("audio_seconds", Value::real(static_cast<double>(st.audio_samples) / 8000.0));
      if (segs != nullptr)
        for (const SegmentRun::Closed &c : segs->made())
          if (c.path == files[i].first) {
            f.set("start", Value::text(format_iso8601_local(c.entry.start_ms)));
            f.set("end", Value::text(format_iso8601_local(c.entry.end_ms)));
            f.set("key_frames", Value::integer(static_cast<int64_t>(c.entry.key_frames)));
            f.set("bytes", Value::integer(static_cast<int64_t>(c.entry.bytes)));
            f.set("first_stamp", Value::integer(c.entry.first_stamp));
            f.set("last_stamp", Value::integer(c.entry.last_stamp));
          }
    }
    if (segs != nullptr) {
      Value &gone = v.set("removed", Value::list());
      for (const std::string &r : segs->removed()) gone.push(Value::text(r));
    }
    Value &vid = v.set("video", Value::object());
    vid.set("frames", Value::integer(static_cast<int64_t>(total.in_file.video_frames)));
    if (total.video_frames > 0) {
      vid.set("first_stamp", Value::integer(total.first_time));
      vid.set("last_stamp", Value::integer(total.last_time));
    }
    vid.set("duration_s", Value::real(total.span_seconds()));
    vid.set("rate_fps", Value::real(total.fps()));
    Value &aud = v.set("audio", Value::object());
    Value &kinds = aud.set("kinds", Value::object());
    uint64_t audio_packets = 0;
    for (const auto &[k, n] : total.audio_packets) {
      kinds.set(k, Value::integer(static_cast<int64_t>(n)));
      audio_packets += n;
    }
    aud.set("packets", Value::integer(static_cast<int64_t>(audio_packets)));
    aud.set("duration_s", Value::real(static_cast<double>(total.audio_samples) / 8000.0));
    if (o.fill_gaps) {
      Value &g = v.set("gaps", Value::object());
      g.set("filled", Value::integer(static_cast<int64_t>(gaps.gaps())));
      g.set("empty_frames", Value::integer(static_cast<int64_t>(gaps.filled())));
    }
    if (archive) {
      const s3::UploaderStats st = archive->stats();
      Value &u = v.set("s3", Value::object());
      u.set("location", Value::text(o.s3));
      u.set("uploaded", Value::integer(static_cast<int64_t>(st.uploaded)));
      u.set("uploaded_bytes", Value::integer(static_cast<int64_t>(st.uploaded_bytes)));
      u.set("pending", Value::integer(static_cast<int64_t>(st.pending)));
      u.set("failures", Value::integer(static_cast<int64_t>(st.failures)));
      u.set("outages", Value::integer(static_cast<int64_t>(st.outages)));
      u.set("outage_s", Value::real(static_cast<double>(st.outage_ms) / 1000.0));
      u.set("objects_removed", Value::integer(static_cast<int64_t>(archive->objects_removed())));
      u.set("journal", Value::text(archive->journal_path()));
    }
    v.set("overruns", Value::integer(static_cast<int64_t>(overruns)));
    v.set("last_error", Value::text(writer_error_text()));
    v.set("stopped_by", Value::text(stopped_by != 0 ? signal_name(stopped_by) : ""));
    std::fputs(v.json().c_str(), stdout);
  } else if (!o.quiet) {
    if (!overrun_text.empty()) std::fputs(overrun_text.c_str(), stderr);
    warn_skipped(source.skips());
    // What the stream carried and the file does not hold (the library dropped it, or the writer
    // refused it), said plainly: the summary counts the file.
    const uint64_t filled = o.fill_gaps ? gaps.filled() : 0;
    if (source.video_frames() + filled > total.in_file.video_frames)
      warn(std::to_string(source.video_frames() + filled - total.in_file.video_frames) + " of the " +
           std::to_string(source.video_frames() + filled) + " video frames are not in the file");
    if (source.audio_packets() > total.in_file.audio_chunks)
      warn(std::to_string(source.audio_packets() - total.in_file.audio_chunks) + " of the " +
           std::to_string(source.audio_packets()) + " audio packets are not in the file");
    if (stopped_by == 0 && source.incomplete() > 0)
      warn(std::to_string(source.incomplete()) + " bytes at the end of the stream form no complete record");
    if (overruns > 0) warn(std::to_string(overruns) + " buffer overruns: stream data was lost");
    if (grew_past_size)
      warn("a group of pictures is longer than --split-size: files grow past it up to the next IDR picture "
           "(H.265: IRAP picture), so that each begins with one");
    for (const Gap &g : feed.discontinuities())
      warn("the video stamps jump by " + seconds_text(g.length) + " before frame " + std::to_string(g.frame) +
           ": too long to be missed frames, not filled; the frames after it follow on at the usual interval");
    if (gaps.discontinuities() > feed.discontinuities().size())
      warn(std::to_string(gaps.discontinuities()) + " jumps in the video stamps in all were too long to fill");

    std::printf("input:      %s, %llu bytes\n", in_name.c_str(), static_cast<unsigned long long>(in.bytes_read()));
    for (const auto &[path, stats] : files) {
      if (files.size() > 1)
        std::printf("file:       %s: %llu frames, %s\n", path.c_str(), static_cast<unsigned long long>(stats.in_file.video_frames),
                    audio_text(stats).c_str());
    }
    std::printf("output:     %s%s\n", files.front().first.c_str(),
                files.size() > 1 ? (" and " + std::to_string(files.size() - 1) + " more").c_str() : "");
    if (segment_run && !segment_run->removed().empty())
      std::printf("removed:    %zu old segments\n", segment_run->removed().size());
    if (!o.index.empty()) std::printf("index:      %s\n", o.index.c_str());
    if (archive) {
      const s3::UploaderStats st = archive->stats();
      std::printf("s3:         %llu segments stored in %s, %llu pending%s\n",
                  static_cast<unsigned long long>(st.uploaded), o.s3.c_str(),
                  static_cast<unsigned long long>(st.pending),
                  archive->objects_removed() > 0
                      ? (", " + std::to_string(archive->objects_removed()) + " old objects removed").c_str()
                      : "");
    }
    std::printf("video:      %s\n", video_text(total).c_str());
    std::printf("audio:      %s\n", audio_text(total).c_str());
    if (o.fill_gaps)
      std::printf("gaps:       %llu filled with %llu empty frames%s\n", static_cast<unsigned long long>(gaps.gaps()),
                  static_cast<unsigned long long>(gaps.filled()),
                  gaps.discontinuities() > 0
                      ? ("; " + std::to_string(gaps.discontinuities()) +
                         (gaps.discontinuities() == 1 ? " discontinuity" : " discontinuities") + " not filled")
                            .c_str()
                      : "");
    std::printf("overruns:   %zu\n", overruns);
    std::printf("last error: %s\n", writer_error_text().c_str());
  }
  if (archive && !drained && !o.quiet)
    warn(std::to_string(archive->stats().pending) + " segment(s) not yet in " + o.s3 + " stay in the spool; " +
         archive->journal_path() + " hands them to the next run with the same --index and --s3");
  if (stopped_by != 0) {
    std::fflush(stdout);
    if (!o.quiet)
      std::fprintf(stderr, "vxavi: stopped by %s: %llu video frames and %llu bytes of input recorded into %s%s, closed\n",
                   signal_name(stopped_by).c_str(), static_cast<unsigned long long>(total.in_file.video_frames),
                   static_cast<unsigned long long>(in.bytes_read()), files.front().first.c_str(),
                   files.size() > 1 ? (" and " + std::to_string(files.size() - 1) + " more").c_str() : "");
    return 128 + stopped_by;
  }
  return 0;
}

}  // namespace vxavi
