// mkstream: an H.264 or H.265 elementary stream and a WAV file become a camera stream, the input
// of record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/tool.h"
#include "input/video_codec.h"
#include "output/audio_io.h"
#include "output/output_guard.h"
#include "output/voice_modes.h"
#include "timing/timeline.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

struct AudioCodec {
  const char *name;
  int16_t mode;
  AudioKind kind;  // the packets' block size, payload length and coding byte
  int block_samples() const { return kAudioKinds[kind].samples; }
  int payload_bytes() const { return static_cast<int>(kAudioKinds[kind].payload_bytes); }
  // The coding byte matters only for G.711; 0 where any will do.
  uint8_t audio_coding() const {
    const int coding = kAudioKinds[kind].audio_coding;
    return coding == kAnyAudioCoding ? 0 : static_cast<uint8_t>(coding);
  }
};

// The four audio blocks the recording decodes.
constexpr AudioCodec kAudioCodecs[] = {
    {"pcma", VOICE_MODE_PCMA, AUDIO_KIND_PCMA},
    {"pcmu", VOICE_MODE_PCMU, AUDIO_KIND_PCMU},
    {"g726", VOICE_MODE_G726_16, AUDIO_KIND_G726_16},
    {"ima", VOICE_MODE_IMA, AUDIO_KIND_IMA},
};

const AudioCodec &find_codec(const std::string &name) {
  for (const AudioCodec &c : kAudioCodecs)
    if (name == c.name) return c;
  throw Failure("unknown audio codec '" + name + "'; choose pcma, pcmu, g726 or ima");
}

struct Timed {
  uint64_t ticks;  // 90 kHz, from the stream's start
  bool video;
  std::size_t index;
};

}  // namespace

int run_mkstream(const MkstreamOptions &o) {
  if (!(o.fps > 0.0) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.video, o.audio}, o.overwrite);
  const std::vector<uint8_t> es = read_whole_file(o.video);
  const VideoCodec video_codec = codec_of_elementary_stream(es.data(), es.size());
  const std::vector<Span> units = split_access_units(video_codec, es.data(), es.size());
  if (units.empty()) throw Failure("'" + o.video + "' holds no H.264 access units (nor H.265 ones)");

  std::vector<std::vector<uint8_t>> audio_payloads;
  const AudioCodec *codec = nullptr;
  if (!o.audio.empty()) {
    codec = &find_codec(o.audio_codec);
    std::vector<int16_t> samples = read_audio_8k_mono(o.audio);
    const auto block = static_cast<std::size_t>(codec->block_samples());
    const std::size_t blocks = (samples.size() + block - 1) / block;
    samples.resize(blocks * block, 0);  // the last block filled up with silence
    uint8_t state[VOICE_CODEC_STATE_SIZE] = {};
    uint32_t status = QV_VOICE_EncReset(state, codec->mode);
    if (status != 0) throw Failure("cannot reset the " + std::string(codec->name) + " encoder: " + voice_status_text(status));
    for (std::size_t b = 0; b < blocks; ++b) {
      uint8_t frame[VOICE_MAX_FRAME_BYTES] = {};
      status = QV_VOICE_EncodeFrame(state, samples.data() + b * block, frame, static_cast<int16_t>(block));
      if (status != 0) throw Failure("encoding audio block " + std::to_string(b + 1) + " failed: " + voice_status_text(status));
      const std::size_t payload = 2 * std::size_t{frame[2]};
      if (payload != static_cast<std::size_t>(codec->payload_bytes()))
        throw Failure("the " + std::string(codec->name) + " encoder gave a " + std::to_string(payload) +
                      "-byte block instead of " + std::to_string(codec->payload_bytes()));
      audio_payloads.emplace_back(frame + 4, frame + 4 + payload);
    }
  }

  // Time order, video first at equal times. Video times come from the frame rate, audio times
  // from the sample position (8000 Hz -> 90 kHz).
  std::vector<Timed> order;
  for (std::size_t i = 0; i < units.size(); ++i)
    order.push_back({static_cast<uint64_t>(std::llround(static_cast<double>(i) * 90000.0 / o.fps)), true, i});
  for (std::size_t i = 0; i < audio_payloads.size(); ++i)
    order.push_back({static_cast<uint64_t>(i) * static_cast<uint64_t>(codec->block_samples()) * 90000u / kVoiceRate,
                     false, i});
  std::stable_sort(order.begin(), order.end(), [](const Timed &a, const Timed &b) {
    return a.ticks != b.ticks ? a.ticks < b.ticks : a.video && !b.video;
  });

  // A B6 marker opens the stream and a C6 marker goes before every key frame by the key-frame
  // rule (an IDR picture or an I picture behind a recovery point; H.265: an IRAP picture), as
  // cameras send them; the recording skips both.
  std::vector<uint8_t> out = marker_record(kMarkerCodeB6);
  std::size_t keys = 0, recovery_points = 0;
  for (const Timed &t : order) {
    const auto ts = static_cast<uint32_t>(t.ticks + o.start_time);  // the 32-bit clock wraps
    if (t.video) {
      const Span &u = units[t.index];
      if (is_key_picture(video_codec, es.data() + u.begin, u.end - u.begin)) {
        const std::vector<uint8_t> m = marker_record(kMarkerCodeC6);
        out.insert(out.end(), m.begin(), m.end());
        ++keys;
        if (!is_random_access(video_codec, es.data() + u.begin, u.end - u.begin)) ++recovery_points;
      }
      append_packet(out, kPacketKindVideo, 0, ts, es.data() + u.begin, u.end - u.begin);
    } else {
      const std::vector<uint8_t> &p = audio_payloads[t.index];
      append_packet(out, kPacketKindAudio, codec->audio_coding(), ts, p.data(), p.size());
    }
  }
  write_whole_file(o.output, out, o.overwrite);
  std::FILE *report = o.output == "-" ? stderr : stdout;
  std::fprintf(report, "%s: %zu %svideo frames (%zu %s", o.output.c_str(), units.size(),
               video_codec == VideoCodec::kH265 ? "H.265 " : "", keys - recovery_points, random_access_name(video_codec));
  if (recovery_points > 0) std::fprintf(report, ", %zu I behind a recovery point", recovery_points);
  std::fprintf(report, ", %.3f s at %g fps)", static_cast<double>(units.size()) / o.fps, o.fps);
  if (codec != nullptr)
    std::fprintf(report, ", %zu %s audio packets (%.3f s)", audio_payloads.size(), codec->name,
                 static_cast<double>(audio_payloads.size() * static_cast<std::size_t>(codec->block_samples())) / kVoiceRate);
  std::fprintf(report, ", %zu bytes\n", out.size());
  // The audio is kept whole, as a camera keeps sending audio while its video stalls; a file much
  // longer than the video is said, so that it is no surprise in what is made of the stream.
  const double video_s = static_cast<double>(units.size()) / o.fps;
  const double audio_s =
      static_cast<double>(audio_payloads.size() * (codec != nullptr ? static_cast<std::size_t>(codec->block_samples()) : 0)) /
      kVoiceRate;
  if (audio_s > video_s + 1.0)
    warn("the audio (" + seconds_text(std::llround(audio_s * kTicksPerSecond)) + ") runs " +
         seconds_text(std::llround((audio_s - video_s) * kTicksPerSecond)) + " past the video's end (" +
         seconds_text(std::llround(video_s * kTicksPerSecond)) + "); the stream keeps all of it");
  return 0;
}

}  // namespace vxavi
