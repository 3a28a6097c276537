/*
 * Reports a rebuilt recording in two parts: warnings about damaged places, then a table of
 * labelled lines on a stream the caller chooses. The figures come from the Rebuilt result, the
 * original layout and the chosen rate; header_kind_name words the state of the input's header.
 */
#include "reports/repair_report.h"

#include <cstdio>

#include "cli/tool.h"

namespace vxavi {

const char *header_kind_name(const AviLayout &layout) {
  // closed() matters only for a RIFF start, where it separates a finished file from one left at a
  // checkpoint.
  switch (layout.start) {
    case AviStart::kZero:
      return "zero";
    case AviStart::kRiff:
      return layout.closed() ? "finished" : "checkpoint";
    default:
      return "unknown";
  }
}

void print_repair_report(std::FILE *out, const std::string &input, const std::string &output, const AviLayout &layout,
                         const Rebuilt &rebuilt, const RebuildRate &rate) {
  const SkipTally &damaged = rebuilt.damaged;
  // At most five places are warned of one by one. With 8 spans, the next warning adds the total.
  for (std::size_t i = 0; i < damaged.listed.size() && i < 5; ++i)
    warn("skipped " + std::to_string(damaged.listed[i].size) + " damaged bytes at offset " +
         std::to_string(damaged.listed[i].offset) + " to the next whole chunk");
  if (damaged.spans > 5)
    warn("skipped " + std::to_string(damaged.bytes) + " damaged bytes in " + std::to_string(damaged.spans) + " places in all");
  // The warnings are already out at this point; a null stream drops only the report.
  if (out == nullptr) return;
  const double audio_seconds = static_cast<double>(rebuilt.audio_bytes) / 16000.0;
  std::fprintf(out, "input:      %s (%s header), %llu bytes\n", input.c_str(), header_kind_name(layout),
              static_cast<unsigned long long>(layout.file_size));
  // The video's length is worked out from the rate, not measured: 300 frames at 25 fps give 12.000
  // s. The rate must not be zero.
  std::fprintf(out, "recovered:  %llu video frames (%.3f s at %g fps), %llu audio chunks (%.3f s of PCM)\n",
              static_cast<unsigned long long>(rebuilt.frames), static_cast<double>(rebuilt.frames) / rate.fps, rate.fps,
              static_cast<unsigned long long>(rebuilt.audio_chunks), audio_seconds);
  std::fprintf(out, "frame rate: %g fps, %s\n", rate.fps, rate.why.c_str());
  if (damaged.spans > 0)
    std::fprintf(out, "damaged:    %llu bytes in %llu places skipped\n", static_cast<unsigned long long>(damaged.bytes),
                static_cast<unsigned long long>(damaged.spans));
  if (rebuilt.other_chunks > 0)
    std::fprintf(out, "skipped:    %llu other chunks\n", static_cast<unsigned long long>(rebuilt.other_chunks));
  std::fprintf(out, "stopped at: %s\n", stop_text(rebuilt.stop, layout.file_size).c_str());
  std::fprintf(out, "output:     %s\n", output.c_str());
}

}  // namespace vxavi
