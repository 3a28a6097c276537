// Builds a camera stream file for the recording benchmark from an H.264 or H.265 elementary
// stream (Annex B; the codec is told as the recording tells it) and raw G.711 A-law audio at
// 8000 Hz:
//   make_stream <video.h264|video.hevc> <audio.alaw> <fps> <out.stream>
// Every frame becomes a video packet with its 90 kHz time stamp, every 40 ms of audio (320 codes)
// an audio packet of coding 1, in time order; a marker record of each kind precedes every
// key-frame group of packets, as cameras send them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/h264_scan.h"
#include "h265/h265_scan.h"
#include "recording/recording.h"
#include "stream/stream_writer.h"

namespace {

namespace stream = vx::stream;

constexpr size_t kAudioPayload = stream::kAudioKinds[stream::AUDIO_KIND_PCMA].payload_bytes;  // 40 ms of A-law
constexpr uint32_t kClock = 90000;

bool read_all(const char *path, std::vector<uint8_t> &out) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  uint8_t buf[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  std::fclose(f);
  return true;
}

void put_packet(std::FILE *out, uint8_t kind, uint8_t coding, uint32_t time, const uint8_t *payload, size_t n) {
  uint8_t h[stream::kPacketHeaderSize] = {};
  stream::store_packet_header(h, {kind, coding, time, static_cast<uint32_t>(n)});
  std::fwrite(h, 1, sizeof h, out);
  std::fwrite(payload, 1, n, out);
}

void put_marker(std::FILE *out, uint8_t code) {
  uint8_t m[stream::kMarkerRecordSize] = {};
  stream::store_marker_record(m, code);
  std::fwrite(m, 1, sizeof m, out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <video.h264> <audio.alaw> <fps> <out.stream>\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> video, audio;
  if (!read_all(argv[1], video) || !read_all(argv[2], audio)) return 1;
  const int fps = std::atoi(argv[3]);
  vx::annexb::Codec codec = vx::annexb::Codec::kH264;
  vx::recording::video_codec_of(video.data(), static_cast<int32_t>(std::min<size_t>(video.size(), 1 << 20)), &codec);
  const bool h265 = codec == vx::annexb::Codec::kH265;
  const std::vector<vx::annexb::Span> units = h265 ? vx::h265::split_access_units(video.data(), video.size())
                                                   : vx::h264::split_access_units(video.data(), video.size());
  if (fps <= 0 || units.empty()) {
    std::fprintf(stderr, "no H.264 or H.265 access units or bad rate\n");
    return 1;
  }
  std::FILE *out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  const uint32_t frame_ticks = kClock / static_cast<uint32_t>(fps);
  const uint32_t audio_ticks = kClock * kAudioPayload / 8000;
  const uint32_t start = 900000;  // a clock that is not at zero
  size_t next_audio = 0;
  for (size_t f = 0; f < units.size(); ++f) {
    const size_t begin = units[f].begin;
    const size_t end = units[f].end;
    const uint32_t t = start + static_cast<uint32_t>(f) * frame_ticks;
    // Audio up to this frame's time first.
    while ((next_audio + 1) * kAudioPayload <= audio.size() &&
           start + static_cast<uint32_t>(next_audio) * audio_ticks <= t) {
      put_packet(out, stream::kPacketKindAudio, stream::kAudioCodingPcma, start + static_cast<uint32_t>(next_audio) * audio_ticks,
                 audio.data() + next_audio * kAudioPayload, kAudioPayload);
      ++next_audio;
    }
    if (h265 ? vx::h265::is_irap_access_unit(video.data() + begin, end - begin)
             : vx::h264::is_idr_access_unit(video.data() + begin, end - begin)) {
      put_marker(out, stream::kMarkerCodeB6);
      put_marker(out, stream::kMarkerCodeC6);
    }
    put_packet(out, stream::kPacketKindVideo, 0, t, video.data() + begin, end - begin);
  }
  const bool ok = std::fflush(out) == 0 && std::ferror(out) == 0;
  std::fclose(out);
  std::printf("%zu video packets, %zu audio packets\n", units.size(), next_audio);
  return ok ? 0 : 1;
}
