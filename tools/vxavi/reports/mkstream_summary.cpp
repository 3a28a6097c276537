#include "reports/mkstream_summary.h"

#include <cmath>
#include <cstdio>

#include "cli/tool.h"
#include "timing/timeline.h"

namespace vxavi {

void report_mkstream(const MkstreamSummary &s) {
  std::FILE *report = s.output == "-" ? stderr : stdout;
  std::fprintf(report, "%s: %zu %svideo frames (%zu %s", s.output.c_str(), s.frames,
               s.codec == VideoCodec::kH265 ? "H.265 " : "", s.random_access, random_access_name(s.codec));
  if (s.recovery_points > 0) std::fprintf(report, ", %zu I behind a recovery point", s.recovery_points);
  std::fprintf(report, ", %.3f s at %g fps)", static_cast<double>(s.frames) / s.fps, s.fps);
  if (s.audio_codec != nullptr)
    std::fprintf(report, ", %zu %s audio packets (%.3f s)", s.audio_packets, s.audio_codec,
                 static_cast<double>(s.audio_packets * static_cast<std::size_t>(s.block_samples)) / s.sample_rate);
  std::fprintf(report, ", %zu bytes\n", s.bytes);
  // The audio is kept whole, as a camera keeps sending audio while its video stalls; a file much
  // longer than the video is said, so that it is no surprise in what is made of the stream.
  const double video_s = static_cast<double>(s.frames) / s.fps;
  const double audio_s =
      static_cast<double>(s.audio_packets * (s.audio_codec != nullptr ? static_cast<std::size_t>(s.block_samples) : 0)) /
      s.sample_rate;
  if (audio_s > video_s + 1.0)
    warn("the audio (" + seconds_text(std::llround(audio_s * kTicksPerSecond)) + ") runs " +
         seconds_text(std::llround((audio_s - video_s) * kTicksPerSecond)) + " past the video's end (" +
         seconds_text(std::llround(video_s * kTicksPerSecond)) + "); the stream keeps all of it");
}

}  // namespace vxavi
