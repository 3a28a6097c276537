/*
 * Turns the outcome of a recording into messages and an exit status. report_record adds up the
 * stats of the closed files, counts overruns in the library's output, and first settles the case
 * where no file holds video or audio, which removes the files and ends in a Failure or a signal
 * status. Otherwise the same total goes to print_warnings and then to print_json or print_text, so
 * both streams speak from the same numbers. Notes on segments still in the spool and on a stop
 * signal follow the summary.
 */
#include "reports/record_summary.h"

#include <cstdio>

#include "cli/signals.h"
#include "cli/stdout_capture.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "reports/report.h"
#include "timing/timeline.h"

namespace vxavi {

namespace {

// Packets counted without an audio chunk in the file give "none", so sound that never reached the
// file is not reported as recorded. The seconds come from the bytes in the file at 16000 bytes a
// second: 40000 bytes give ", 2.500 s".
std::string audio_text(const FileStats &s) {
  if (s.audio_packets.empty() || s.in_file.audio_chunks == 0) return "none";
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, ", %.3f s", static_cast<double>(s.in_file.audio_bytes) / 16000.0);
  return audio_packets_text(s.audio_packets) + seconds;
}

// The frame count is the file's, and the codec is named only when it is known and the file has
// frames. snprintf cuts an overlong text at the buffer's size.
std::string video_text(const FileStats &s, const char *codec) {
  char text[192];
  const std::string of = codec != nullptr && s.in_file.video_frames > 0 ? std::string(" of ") + codec : "";
  // A span and a rate need a first and a last frame that differ, so both counts must be at least
  // two; otherwise only the number of frames is given.
  if (s.in_file.video_frames > 1 && s.video_frames > 1)
    std::snprintf(text, sizeof text, "%llu frames%s, %.3f s from first to last, %.3f fps measured",
                  static_cast<unsigned long long>(s.in_file.video_frames), of.c_str(), s.span_seconds(), s.fps());
  else
    std::snprintf(text, sizeof text, "%llu frames%s (too few to measure a frame rate)",
                  static_cast<unsigned long long>(s.in_file.video_frames), of.c_str());
  return text;
}

// "OUT" or "OUT and 3 more".
std::string outputs_text(const std::vector<ClosedFile> &files) {
  // front() needs at least one file, so this must not be called with an empty list.
  return files.front().path + (files.size() > 1 ? " and " + std::to_string(files.size() - 1) + " more" : "");
}

// Builds the whole object as a Value tree and prints it in one go. Each reference from set or push
// is finished with before its parent takes another child; keep that order, because a container
// that grows may move its elements.
void print_json(const RecordOptions &o, const RecordOutcome &r, const FileStats &total, std::size_t overruns) {
  const RecordSource &src = r.source;
  Value v;
  Value &in_v = v.set("input", Value::object());
  in_v.set("file", Value::text(src.bytes().name()));
  in_v.set("bytes", Value::integer(static_cast<int64_t>(src.bytes().bytes_read())));
  in_v.set("skipped_bytes", Value::integer(static_cast<int64_t>(src.skips().bytes)));
  in_v.set("incomplete_at_end", Value::integer(static_cast<int64_t>(src.incomplete())));
  Value &list = v.set("files", Value::list());
  for (const ClosedFile &c : r.files) {
    Value &f = list.push(Value::object());
    f.set("file", Value::text(c.path));
    f.set("frames", Value::integer(static_cast<int64_t>(c.stats.in_file.video_frames)));
    f.set("audio_seconds", Value::real(c.stats.audio_seconds()));
    // Times, key frames, size and stamps are given only for a segment that holds video or audio,
    // so a reader of the JSON must treat these fields as optional.
    if (c.segment && (c.stats.in_file.video_frames > 0 || c.stats.in_file.audio_chunks > 0)) {
      f.set("start", Value::text(format_iso8601_local(c.entry.start_ms)));
      f.set("end", Value::text(format_iso8601_local(c.entry.end_ms)));
      f.set("key_frames", Value::integer(static_cast<int64_t>(c.entry.key_frames)));
      f.set("bytes", Value::integer(static_cast<int64_t>(c.entry.bytes)));
      f.set("first_stamp", Value::integer(c.entry.first_stamp));
      f.set("last_stamp", Value::integer(c.entry.last_stamp));
    }
  }
  // With segments the list is present even when nothing was removed, while print_text leaves its
  // line out in that case.
  if (r.segments != nullptr) {
    Value &gone = v.set("removed", Value::list());
    for (const std::string &path : r.segments->removed()) gone.push(Value::text(path));
  }
  Value &vid = v.set("video", Value::object());
  vid.set("frames", Value::integer(static_cast<int64_t>(total.in_file.video_frames)));
  // Without video frames there is no first or last stamp to give, so both fields are left out. The
  // duration and the rate are always set, and Value writes one that is not finite as 0.
  if (total.video_frames > 0) {
    vid.set("first_stamp", Value::integer(total.first_time));
    vid.set("last_stamp", Value::integer(total.last_time));
  }
  vid.set("duration_s", Value::real(total.span_seconds()));
  vid.set("rate_fps", Value::real(total.fps()));
  if (r.codec != nullptr) vid.set("codec", Value::text(r.codec));
  Value &aud = v.set("audio", Value::object());
  Value &kinds = aud.set("kinds", Value::object());
  // The total is summed from the kinds: counts of 3 and 2 give "packets": 5.
  uint64_t audio_packets = 0;
  for (const auto &[k, n] : total.audio_packets) {
    kinds.set(k, Value::integer(static_cast<int64_t>(n)));
    audio_packets += n;
  }
  aud.set("packets", Value::integer(static_cast<int64_t>(audio_packets)));
  aud.set("duration_s", Value::real(total.audio_seconds()));
  if (r.filler != nullptr) {
    Value &g = v.set("gaps", Value::object());
    g.set("filled", Value::integer(static_cast<int64_t>(r.filler->rule().gaps())));
    g.set("empty_frames", Value::integer(static_cast<int64_t>(r.filler->rule().filled())));
  }
  if (r.archive != nullptr) {
    const ArchiveReport &st = *r.archive;
    Value &u = v.set("s3", Value::object());
    u.set("location", Value::text(o.s3));
    u.set("uploaded", Value::integer(static_cast<int64_t>(st.uploaded)));
    u.set("uploaded_bytes", Value::integer(static_cast<int64_t>(st.uploaded_bytes)));
    u.set("pending", Value::integer(static_cast<int64_t>(st.pending)));
    u.set("failures", Value::integer(static_cast<int64_t>(st.failures)));
    u.set("outages", Value::integer(static_cast<int64_t>(st.outages)));
    // Kept in milliseconds and reported in seconds: 1500 becomes 1.5.
    u.set("outage_s", Value::real(static_cast<double>(st.outage_ms) / 1000.0));
    u.set("objects_removed", Value::integer(static_cast<int64_t>(st.objects_removed)));
    u.set("journal", Value::text(st.journal));
  }
  v.set("overruns", Value::integer(static_cast<int64_t>(overruns)));
  v.set("last_error", Value::text(writer_error_text()));
  // An empty text means that no signal ended the recording, so the field is there either way.
  v.set("stopped_by", Value::text(r.stopped_by != 0 ? signal_name(r.stopped_by) : ""));
  // The text is written with fputs, not as a printf format, because file names in it may hold
  // percent signs. json() already ends with a newline.
  std::fputs(v.json().c_str(), stdout);
}

// Compares what the source delivered with what the files hold. The counts are unsigned, so each
// subtraction stands behind a test that it cannot go below zero.
void print_warnings(const RecordOutcome &r, const FileStats &total, std::size_t overruns) {
  const RecordSource &src = r.source;
  if (!r.library_output.empty()) std::fputs(r.library_output.c_str(), stderr);
  warn_skipped(src.skips());
  // What the stream carried and the file does not hold (the library dropped it, or the writer
  // refused it), said plainly: the summary counts the file.
  const uint64_t filled = r.filler != nullptr ? r.filler->rule().filled() : 0;
  // Empty frames added by the filler were also meant for the file, so they count on the source's
  // side. With 100 frames read, 5 filled in and 103 in the file, the warning says 2 of the 105 are
  // missing.
  if (src.video_frames() + filled > total.in_file.video_frames)
    warn(std::to_string(src.video_frames() + filled - total.in_file.video_frames) + " of the " +
         std::to_string(src.video_frames() + filled) + " video frames are not in the file");
  // Packets are compared with chunks one for one, so this holds only while the writer puts each
  // audio packet in a chunk of its own.
  if (src.audio_packets() > total.in_file.audio_chunks)
    warn(std::to_string(src.audio_packets() - total.in_file.audio_chunks) + " of the " +
         std::to_string(src.audio_packets()) + " audio packets are not in the file");
  // A stop signal can cut the input in the middle of a record, so leftover bytes are worth a
  // warning only when the recording ended without one.
  if (r.stopped_by == 0 && src.incomplete() > 0)
    warn(std::to_string(src.incomplete()) + " bytes at the end of the stream form no complete record");
  if (overruns > 0) warn(std::to_string(overruns) + " buffer overruns: stream data was lost");
  if (r.grew_past_size)
    warn("a group of pictures is longer than --split-size: files grow past it up to the next key frame, so that "
         "each begins with one");
  // Everything below is about gap filling. A warning on another subject belongs above this return,
  // or it is lost when there is no filler.
  if (r.filler == nullptr) return;
  for (const Gap &g : r.filler->discontinuities())
    warn("the video stamps jump by " + seconds_text(g.length) + " before frame " + std::to_string(g.frame) +
         ": too long to be missed frames, not filled; the frames after it follow on at the usual interval");
  // The rule's count can be larger than the list of jumps kept for the lines above; the total is
  // then added so that the unlisted ones are not hidden.
  if (r.filler->rule().discontinuities() > r.filler->discontinuities().size())
    warn(std::to_string(r.filler->rule().discontinuities()) + " jumps in the video stamps in all were too long to fill");
}

void print_text(const RecordOptions &o, const RecordOutcome &r, const FileStats &total, std::size_t overruns) {
  const RecordSource &src = r.source;
  std::printf("input:      %s, %llu bytes\n", src.bytes().name().c_str(),
              static_cast<unsigned long long>(src.bytes().bytes_read()));
  // With a single file these lines would only repeat the output, video and audio lines below, so
  // they appear from two files on.
  if (r.files.size() > 1)
    for (const ClosedFile &c : r.files)
      std::printf("file:       %s: %llu frames, %s\n", c.path.c_str(),
                  static_cast<unsigned long long>(c.stats.in_file.video_frames), audio_text(c.stats).c_str());
  std::printf("output:     %s\n", outputs_text(r.files).c_str());
  if (r.segments != nullptr && !r.segments->removed().empty()) {
    const std::size_t n = r.segments->removed().size();
    std::printf("removed:    %zu old %s\n", n, n == 1 ? "segment" : "segments");
  }
  if (!o.index.empty()) std::printf("index:      %s\n", o.index.c_str());
  if (r.archive != nullptr) {
    const ArchiveReport &st = *r.archive;
    // The text built for the last argument is a temporary that lives until printf returns, so its
    // c_str() is valid here. Storing that pointer in a variable first would leave it dangling. The
    // same goes for the gaps line.
    std::printf("s3:         %llu segments stored in %s, %llu pending%s\n", static_cast<unsigned long long>(st.uploaded),
                o.s3.c_str(), static_cast<unsigned long long>(st.pending),
                st.objects_removed > 0
                    ? (", " + std::to_string(st.objects_removed) + " old objects removed").c_str()
                    : "");
  }
  std::printf("video:      %s\n", video_text(total, r.codec).c_str());
  std::printf("audio:      %s\n", audio_text(total).c_str());
  if (r.filler != nullptr) {
    const GapRule &g = r.filler->rule();
    std::printf("gaps:       %llu filled with %llu empty frames%s\n", static_cast<unsigned long long>(g.gaps()),
                static_cast<unsigned long long>(g.filled()),
                g.discontinuities() > 0 ? ("; " + std::to_string(g.discontinuities()) +
                                           (g.discontinuities() == 1 ? " discontinuity" : " discontinuities") + " not filled")
                                              .c_str()
                                        : "");
  }
  std::printf("overruns:   %zu\n", overruns);
  std::printf("last error: %s\n", writer_error_text().c_str());
}

}  // namespace

int report_record(const RecordOptions &o, const RecordOutcome &r) {
  const RecordSource &src = r.source;
  const std::string &in_name = src.bytes().name();
  // Every decision below rests on this sum over all files, so one empty segment among filled ones
  // does not count as a failed recording.
  FileStats total;
  for (const ClosedFile &c : r.files) total.add(c.stats);
  // Overruns are known only from the text the library printed, so the outcome must carry that
  // output complete.
  const std::size_t overruns = count_overruns(r.library_output);
  if (total.in_file.video_frames == 0 && total.in_file.audio_chunks == 0) {
    // Nothing recorded: the files made for it go again.
    for (const ClosedFile &c : r.files) std::remove(c.path.c_str());
    // The source had video or audio but none of it reached a file, and no signal explains that.
    // The library's output is printed here because the throw skips print_warnings.
    if (src.video_frames() + src.audio_packets() > 0 && r.stopped_by == 0) {
      if (!o.quiet && !r.library_output.empty()) std::fputs(r.library_output.c_str(), stderr);
      throw Failure("none of the " + std::to_string(src.video_frames()) + " video frames and " +
                    std::to_string(src.audio_packets()) + " audio packets of " + in_name + " reached the file (" +
                    std::to_string(overruns) + " buffer overruns in the library); nothing recorded");
    }
    // A stop with nothing recorded is no Failure: the status is 128 plus the signal, so SIGINT,
    // which is 2, gives 130.
    if (r.stopped_by != 0) {
      if (!o.quiet)
        std::fprintf(stderr, "vxavi: stopped by %s before any camera record arrived; nothing recorded\n",
                     signal_name(r.stopped_by).c_str());
      return 128 + r.stopped_by;
    }
    // An input without bytes and one whose bytes hold no records get different messages; the
    // second shows the first bytes to help tell what the input really is.
    if (src.bytes().bytes_read() == 0) throw Failure("no camera records in " + in_name + ": it is empty");
    throw Failure("no camera records in " + in_name + " (first bytes: " + hex_bytes(src.bytes().first_bytes(), 8) + ")");
  }
  // Quiet silences the warnings and the text summary but not the JSON object, which the caller
  // asked for.
  if (o.json) {
    // Progress and the same warnings stay on standard error; the summary is one object.
    if (!o.quiet) print_warnings(r, total, overruns);
    print_json(o, r, total, overruns);
  } else if (!o.quiet) {
    print_warnings(r, total, overruns);
    print_text(o, r, total, overruns);
  }
  // This comes after the summary and applies to both forms of it, since the pending segments are
  // work left for a later run.
  if (r.archive != nullptr && !r.drained && !o.quiet)
    warn(std::to_string(r.archive->pending) + " segment(s) not yet in " + o.s3 + " stay in the spool; " +
         r.archive->journal + " hands them to the next run with the same --index and --s3");
  if (r.stopped_by == 0) return 0;
  // Standard output may be buffered while standard error is not, so the flush keeps the summary
  // ahead of the closing line when both go to the same place.
  std::fflush(stdout);
  if (!o.quiet)
    std::fprintf(stderr, "vxavi: stopped by %s: %llu video frames and %llu bytes of input recorded into %s, closed\n",
                 signal_name(r.stopped_by).c_str(), static_cast<unsigned long long>(total.in_file.video_frames),
                 static_cast<unsigned long long>(src.bytes().bytes_read()), outputs_text(r.files).c_str());
  return 128 + r.stopped_by;
}

}  // namespace vxavi
