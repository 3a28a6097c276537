// mkstream: an H.264 or H.265 elementary stream and a WAV file become a camera stream, the input
// of record. The stages: the elementary stream and the audio file, the camera's audio blocks, the
// packets' schedule, the stream builder, the summary.
#include <cmath>
#include <vector>

#include "cli/tool.h"
#include "input/audio_file.h"
#include "input/elementary_stream.h"
#include "output/camera_audio.h"
#include "output/output_guard.h"
#include "output/stream_builder.h"
#include "output/voice_modes.h"
#include "reports/mkstream_summary.h"
#include "timing/packet_schedule.h"

namespace vxavi {

int run_mkstream(const MkstreamOptions &o) {
  if (!(o.fps > 0.0) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.video, o.audio}, o.overwrite);
  const ElementaryStream video = read_elementary_stream(o.video);
  const CameraAudioCodec *codec = o.audio.empty() ? nullptr : &camera_audio_codec(o.audio_codec);
  const std::vector<std::vector<uint8_t>> audio =
      codec != nullptr ? encode_camera_audio(*codec, read_audio_8k_mono(o.audio)) : std::vector<std::vector<uint8_t>>{};
  const int block_samples = codec != nullptr ? codec->block_samples() : 0;
  const std::vector<ScheduledPacket> order = schedule_packets(video.units.size(), o.fps, audio.size(), block_samples, kVoiceRate);
  const BuiltStream built = build_camera_stream(video, audio, codec != nullptr ? codec->audio_coding() : 0, order, o.start_time);
  write_whole_file(o.output, built.bytes, o.overwrite);
  report_mkstream({o.output, video.codec, video.units.size(), built.random_access, built.recovery_points, o.fps,
                   codec != nullptr ? codec->name : nullptr, audio.size(), block_samples, kVoiceRate, built.bytes.size()});
  return 0;
}

}  // namespace vxavi
