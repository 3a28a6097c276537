// The recording exports AVI_API_Open, AVI_API_Write, AVI_API_Read and AVI_API_Close.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avi/avi_output.h"
#include "platform/platform.h"
#include "recording/recording.h"
#include "vx_avi/recording.h"

namespace vx::recording {

double recording_frame_rate(const AviRecording *rec, double *intervals_ticks, double *span_ticks) {
  // 90 kHz ticks. The span is a wrapping 32-bit difference, so a clock that passed 2^32 between
  // the first and the last frame still gives the true span.
  const double a = static_cast<double>(rec->frame_intervals) * 90000.0;
  const auto span = static_cast<int32_t>(rec->last_time - rec->start_time);
  const double d = std::fabs(static_cast<double>(span));
  *intervals_ticks = a;
  *span_ticks = d;
  return a / d;  // IEEE: infinity for a / 0 with a > 0, not-a-number for 0 / 0
}

namespace {

// %f spells infinities and not-a-numbers differently from one C runtime to the next; the
// summary line uses the same words everywhere.
void format_double(char *out, size_t size, double v) {
  if (std::isnan(v)) {
    std::snprintf(out, size, "nan");
  } else if (std::isinf(v)) {
    std::snprintf(out, size, v > 0 ? "inf" : "-inf");
  } else {
    std::snprintf(out, size, "%f", v);
  }
}

}  // namespace

void recording_format_debug_line(const AviRecording *rec, double fps, double intervals_ticks,
                                 double span_ticks, char *line) {
  char fps_text[64], a_text[64], d_text[64];
  format_double(fps_text, sizeof fps_text, fps);
  format_double(a_text, sizeof a_text, intervals_ticks);
  format_double(d_text, sizeof d_text, span_ticks);
  std::memset(line, 0, kDebugLineSize);
  std::snprintf(line, kDebugLineSize, "framecount = %d,starttime = %d,stoptime = %d,fps = %s,[%s][%s]\n",
                static_cast<int>(rec->frame_intervals), static_cast<int>(static_cast<int32_t>(rec->start_time)),
                static_cast<int>(static_cast<int32_t>(rec->last_time)), fps_text, a_text, d_text);
}

}  // namespace vx::recording

extern "C" {

VX_AVI_API AviRecording *VX_AVI_CALL AVI_API_Open(const char *path, int32_t /*reserved*/, int32_t value) {
  auto *rec = static_cast<AviRecording *>(std::calloc(1, sizeof(AviRecording)));
  if (rec == nullptr) return nullptr;
  rec->caller_value = value;
  rec->output = vx::avi::AVI_create_output_file(path);
  if (rec->output == nullptr) {
    std::free(rec);
    return nullptr;
  }
  rec->buffer = static_cast<uint8_t *>(std::malloc(vx::recording::kReassemblyBufferSize));
  if (rec->buffer == nullptr) {
    // Finish the file as an empty recording rather than leave a zero header behind.
    vx::avi::AVI_release_output(rec->output);
    std::free(rec);
    return nullptr;
  }
  rec->fill = 0;
  rec->first_frame_pending = 1;
  rec->picture_size_pending = true;
  rec->codec_pending = true;
  vx::recording::ResetAudioDecoders(&rec->audio_decoders);
  vx::recording::recording_checkpoint(rec);
  return rec;
}

VX_AVI_API int32_t VX_AVI_CALL AVI_API_Write(AviRecording *recording, const void *data, int32_t length) {
  if (recording == nullptr || (data == nullptr && length > 0)) return 0;
  vx::recording::recording_write(recording, static_cast<const uint8_t *>(data), length);
  return 0;
}

VX_AVI_API int32_t VX_AVI_CALL AVI_API_Read(void) { return -1; }

VX_AVI_API int32_t VX_AVI_CALL AVI_API_Close(AviRecording *recording) {
  if (recording == nullptr) return -1;
  vx::recording::recording_finish(recording);
  double a = 0.0, d = 0.0;
  const double fps = vx::recording::recording_frame_rate(recording, &a, &d);
  vx::avi::AVI_set_frame_rate(recording->output, fps);

  char line[vx::recording::kDebugLineSize];
  vx::recording::recording_format_debug_line(recording, fps, a, d, line);
  vx::platform::debug_output(line);

  vx::avi::AVI_release_output(recording->output);
  std::free(recording->buffer);
  std::free(recording);
  return -1;
}

}  // extern "C"
