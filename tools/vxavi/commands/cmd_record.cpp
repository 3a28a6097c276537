// record: a camera stream (a file or standard input) becomes an AVI file through the recording
// exports, exactly as a client feeds them; optionally split into several files near a size, or
// cut by the wall clock into segments (kept in a bucket with --s3). The stages: the byte and
// record sources, the gap filler, the library feed and the splitting writer, the segment
// archive, the record summary.
#include <memory>
#include <string>
#include <utility>

#include "cli/progress.h"
#include "cli/record_options.h"
#include "cli/signals.h"
#include "cli/stdout_capture.h"
#include "cli/tool.h"
#include "commands/archive_module.h"
#include "input/byte_source.h"
#include "input/record_source.h"
#include "output/library_feed.h"
#include "output/output_guard.h"
#include "output/segments.h"
#include "output/splitting_writer.h"
#include "reports/record_summary.h"
#include "timing/gap_filler.h"

namespace vxavi {

namespace {

// Before anything is opened: no output may be the input or replace a file unasked. The parts a
// split recording may write are checked as far as the numbering's three digits go; each
// segment's name is checked as it opens (one that is taken gets a number).
void check_outputs(const RecordOptions &o) {
  if (o.segment_ms > 0) {
    // The index is opened (and made) with the segment run, before any input is read.
    if (!o.index.empty()) check_output(o.index, {o.input}, true);
    return;
  }
  check_output(o.output, {o.input}, o.overwrite);
  if (o.split_size != 0)
    for (std::size_t n = 1; n < 1000; ++n) check_output(numbered_path(o.output, n), {o.input}, o.overwrite);
}

}  // namespace

int run_record(const RecordOptions &given, const ClosedHook &on_closed) {
  RecordOptions o = given;
  check_record_options(o);
  check_outputs(o);
  ByteSource in(o.input, o.piece_size);
  RecordSource source(in);
  // --s3: the segments are a spool; each closed one goes to the bucket (the keep rules apply
  // there), and its local file once the bucket holds it.
  const std::unique_ptr<RecordArchive> archive = open_record_archive(o);
  catch_stop_signals();

  StdoutCapture capture;
  Progress progress(!o.quiet);
  try {
    SplittingWriter writer(o, on_closed);
    GapFiller filler([&writer](const StreamRecord &r, uint32_t camera_stamp) { writer.put(r, camera_stamp); });
    const bool by_record = o.fill_gaps || o.split_size != 0 || o.segment_ms > 0;
    LibraryFeed feed(writer, o.fill_gaps ? &filler : nullptr, by_record);
    feed.run(source, [&] { progress.update(in.bytes_read(), writer.frames(), writer.files()); });
    const std::vector<ClosedFile> &files = writer.finish();
    progress.clear();
    std::string library_output = capture.finish();
    // What is not yet in the bucket when a stop signal comes stays in the journal for the next run.
    const bool drained = !archive || archive->finish([] { return stop_signal() != 0; });
    const ArchiveReport archived = archive ? archive->report() : ArchiveReport{};
    const RecordOutcome outcome{source,   files,   writer.segments(),          o.fill_gaps ? &filler : nullptr,
                                writer.codec_name(), std::move(library_output), writer.grew_past_size(),
                                stop_signal(),       archive ? &archived : nullptr, drained};
    return report_record(o, outcome);
  } catch (...) {
    progress.clear();
    std::fputs(capture.finish().c_str(), stderr);
    throw;
  }
}

}  // namespace vxavi
