/*
 * Copies the chunks of a mapped recording one by one into the library's writer, picks the frame
 * rate for the copy and words the place where the reading ended. The copy loop takes its totals
 * and its stop from the walk once that has run out. The rate is worked out from a frame count and
 * an audio byte count, so it can be chosen only when those totals are known.
 */
#include "output/recording_rebuild.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

namespace {

// Pages of the mapped input behind the reading are given back every so often, so that a long
// file never stays resident: every 4 MiB keeps repair's peak near that of a reader of pieces
// (one call per 4 MiB costs nothing beside the copy).
constexpr uint64_t kReleaseEvery = uint64_t{4} << 20;

// released is the end of what was given back so far. It starts at 0 and moves in whole pages,
// because madvise needs a start on a page boundary. Pages dropped from a file mapping are read
// from the file again if touched.
void release_before(const uint8_t *data, uint64_t offset, uint64_t &released) {
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t upto = offset / page * page;
  // With 4096-byte pages an offset of 4198500 gives an upto of 4198400, past the first 4194304, so
  // the pages go. An upto below released returns here too, before the subtraction could wrap.
  if (upto < released + kReleaseEvery) return;
  ::madvise(const_cast<uint8_t *>(data) + released, upto - released, MADV_DONTNEED);
  released = upto;
}

}  // namespace

RebuildRate rebuild_rate(double given, uint64_t frames, uint64_t audio_bytes, const AviLayout &layout) {
  char text[160];
  if (given > 0) return {given, "as given by --fps"};
  const double audio_seconds = static_cast<double>(audio_bytes) / 16000.0;
  // Also keeps an audio length of zero out of the division below.
  if (frames < 2 || audio_seconds < 1.0) {
    if (layout.start == AviStart::kRiff && layout.header_rate() > 0) {
      std::snprintf(text, sizeof text, "from the %s header: %u us per frame", layout.closed() ? "file's" : "checkpoint",
                    static_cast<unsigned>(layout.microseconds_per_frame));
      return {layout.header_rate(), text};
    }
    return {25.0, "the default: too little recorded audio to measure it by"};
  }
  const double measured = static_cast<double>(frames) / audio_seconds;
  double best = std::round(measured);
  if (std::fabs(12.5 - measured) < std::fabs(best - measured)) best = 12.5;
  // 1499 frames in 50 s measure 29.98 and become 30; 10.45 is 0.45 away from 10, more than the
  // 0.418 allowed, and stays as measured. So does a rate that rounds to 0.
  const double fps = best >= 1 && std::fabs(best - measured) <= 0.04 * measured ? best : measured;
  std::snprintf(text, sizeof text, "from the recorded audio: %llu frames in %.3f s of audio, %.3f fps",
                static_cast<unsigned long long>(frames), audio_seconds, measured);
  return {fps, text};
}

Rebuilt rebuild_chunks(const uint8_t *data, uint64_t size, int fd, const AviLayout &layout, avi::AviOutput *out,
                       const std::string &output_name) {
  Rebuilt r;
  AviChunkWalk walk(data, size, layout, AviDamage::kResync, fd);
  walk.from_header_area_end();
  bool audio_format_set = false, picture_size_pending = true, codec_pending = true;
  VideoCodec codec = VideoCodec::kH264;
  uint64_t released = 0;
  for (AviChunk c; walk.next(c);) {
    int result;
    errno = 0;  // a failed write leaves the system's reason (a full disk)
    if (c.video) {
      // Codec, picture size and key flag as the recording takes them.
      const bool key = prepare_video_frame(out, c.data, static_cast<int32_t>(c.size), &codec_pending, &codec,
                                           &picture_size_pending);
      if (key) ++r.key_frames;
      result = avi::AVI_put_video_frame(out, c.data, static_cast<int32_t>(c.size), key);
    } else {
      // Set at the first audio chunk, so a recording without audio declares no audio format.
      if (!audio_format_set) {
        avi::AVI_set_audio_format(out, kRecordingAudioFormat);
        audio_format_set = true;
      }
      result = avi::AVI_put_audio_chunk(out, c.data, static_cast<int32_t>(c.size));
    }
    if (result != 0)
      throw Failure("writing '" + output_name + "' failed: " + avi::AVI_error_text(avi::AVI_last_error) +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    release_before(data, c.offset, released);
  }
  r.frames = walk.frames();
  r.audio_chunks = walk.audio_chunks();
  r.audio_bytes = walk.audio_bytes();
  r.other_chunks = walk.foreign_chunks();
  r.damaged = walk.damaged();
  r.stop = walk.stop();
  return r;
}

std::string stop_text(const AviStop &stop, uint64_t file_size) {
  const std::string at = " at offset " + std::to_string(stop.offset);
  switch (stop.kind) {
    case AviStop::kEnd:
      return "end of the file";
    case AviStop::kIndex:
      return "the index" + at + " (the file had been finished)";
    case AviStop::kForeign:
      return "a chunk of another kind" + at;
    case AviStop::kTruncated:
      break;
  }
  // Asked before the tag, so a partial header gets this wording whatever printable_tag says.
  if (stop.partial_header) return "truncated chunk header" + at;
  return (stop.printable_tag ? "truncated or damaged '" + std::string(stop.tag, 4) + "' chunk" : std::string("bytes that are no chunk")) +
         at + " (" + std::to_string(file_size - stop.offset) + " bytes to the end)";
}

}  // namespace vxavi
