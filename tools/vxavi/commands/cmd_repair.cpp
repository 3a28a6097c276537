// repair: a recording whose process died before close (zero or checkpoint header, no index) is
// rebuilt from its chunks with the writer's own code, past damaged chunks to the whole ones behind
// them.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/tool.h"
#include "input/avi_layout.h"
#include "input/byte_source.h"
#include "output/output_guard.h"
#include "output/recording_rebuild.h"
#include "output/repair_index.h"
#include "reports/not_closed.h"
#include "reports/repair_report.h"

namespace vxavi {

int run_repair(const RepairOptions &o) {
  if (!(o.fps == 0 || o.fps >= 0.001) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.input}, o.overwrite);
  std::optional<RepairIndex> index;
  if (!o.index.empty()) index.emplace(o.index, o.input, o.output);
  if (o.input == "-") throw Failure("repair reads a recording's file, not standard input");
  ByteSource in(o.input);  // a regular file is mapped whole
  if (!in.mapped() || in.size() < kAviStartBytes)
    throw Failure("'" + o.input + "' is no recording: shorter than its 2048-byte header area and one chunk");
  // The first chunk decides whether this is a recording at all, before anything is created.
  if (!chunk_behind_header_area(in.map(), kAviStartBytes))
    throw Failure("'" + o.input + "' is no recording: no video or audio chunk at offset 2048");
  const AviLayout layout = read_avi_layout(in.map(), in.size());
  if (layout.start == AviStart::kDamaged) warn("'" + o.input + "' starts with neither a zero header nor RIFF; walking its chunks anyway");

  CreatedOutput created = create_output(o.output, o.overwrite);
  // A repair that fails leaves no unfinished FIXED behind.
  DiscardUnlessKept discard(created);
  RebuildOutput out(avi::AVI_create_output_file(created.open_path.c_str()));
  if (out.get() == nullptr)
    throw Failure("cannot create '" + o.output + "': " +
                  (avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno))
                                                            : avi::AVI_error_text(avi::AVI_last_error)));
  check_opened(created, avi::AVI_output_descriptor(out.get()));
  const Rebuilt rebuilt = rebuild_chunks(in.map(), in.size(), in.descriptor(), layout, out.get(), o.output);
  const RebuildRate rate = rebuild_rate(o.fps, rebuilt.frames, rebuilt.audio_bytes, layout);
  errno = 0;
  out.finish(rate.fps);
  const int finish_errno = errno;
  if (rebuilt.frames == 0 && rebuilt.audio_chunks == 0) {
    throw Failure("nothing recovered from '" + o.input + "': no whole video or audio chunk (stopped at " +
                  stop_text(rebuilt.stop, in.size()) + ")");
  }
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("finishing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error) +
                  (finish_errno != 0 ? std::string(": ") + std::strerror(finish_errno) : ""));
  check_still_there(created);
  discard.keep();

  warn_if_not_closed(layout, rebuilt.frames);
  print_repair_report(o.report, o.input, o.output, layout, rebuilt, rate);
  if (index) {
    // The index's times go by the stamps the recorder measured (its checkpoint header's rate),
    // whatever rate the rebuilt file plays at.
    const double stamps_fps = layout.start == AviStart::kRiff && layout.header_rate() > 0 ? layout.header_rate() : rate.fps;
    index->add(created, stamps_fps, rebuilt.frames, rebuilt.key_frames, static_cast<double>(rebuilt.audio_bytes) / 16000.0,
               o.segment_closing, o.segment_closed);
    if (o.report != nullptr)
      std::fprintf(o.report, "index:      %s: added%s\n", o.index.c_str(),
                index->replaced() > 0 ? (" in place of " + std::to_string(index->replaced()) + " earlier line" +
                                         (index->replaced() > 1 ? "s" : ""))
                                            .c_str()
                                      : "");
  }
  return 0;
}

}  // namespace vxavi
