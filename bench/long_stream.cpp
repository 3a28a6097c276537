// A camera stream of any length for the long-run recording benchmark, written to standard
// output as it is made: the access units of a short H.264 clip over and over at 25 frames per
// second (their stamps run on, wrapping past 2^32 after 13 h 15 min), a 40 ms G.711 A-law packet
// of silence beside every frame, and marker records before every IDR picture, as cameras send.
//   long_stream <clip.h264> <hours> [first stamp]
// Prints the video frames written to standard error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "h264/h264_scan.h"
#include "stream/stream_writer.h"

namespace {

namespace stream = vx::stream;

constexpr uint32_t kFrameTicks = 3600;  // 25 frames per second on the 90 kHz clock
constexpr size_t kAudioPayload = stream::kAudioKinds[stream::AUDIO_KIND_PCMA].payload_bytes;

void put_marker(std::vector<uint8_t> &out, uint8_t code) {
  const std::vector<uint8_t> m = stream::marker_record(code);
  out.insert(out.end(), m.begin(), m.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <clip.h264> <hours> [first stamp]\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> video;
  uint8_t buf[1 << 16];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, in)) > 0;) video.insert(video.end(), buf, buf + got);
  std::fclose(in);
  const std::vector<vx::h264::Span> units = vx::h264::split_access_units(video.data(), video.size());
  const double hours = std::atof(argv[2]);
  if (units.empty() || !(hours > 0)) {
    std::fprintf(stderr, "no H.264 access units, or no positive number of hours\n");
    return 1;
  }
  const uint32_t first = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 0;
  const auto frames = static_cast<uint64_t>(hours * 3600 * 25 + 0.5);
  const std::vector<uint8_t> silence(kAudioPayload, 0xD5);
  std::vector<uint8_t> out;
  put_marker(out, stream::kMarkerCodeB6);
  for (uint64_t f = 0; f < frames; ++f) {
    const vx::h264::Span &u = units[f % units.size()];
    const auto t = static_cast<uint32_t>(first + f * kFrameTicks);
    stream::append_packet(out, stream::kPacketKindAudio, stream::kAudioCodingPcma, t, silence.data(), silence.size());
    if (vx::h264::is_idr_access_unit(video.data() + u.begin, u.end - u.begin)) put_marker(out, stream::kMarkerCodeC6);
    stream::append_packet(out, stream::kPacketKindVideo, 0, t, video.data() + u.begin, u.end - u.begin);
    if (out.size() >= (1u << 16) || f + 1 == frames) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        std::perror("writing standard output");
        return 1;
      }
      out.clear();
    }
  }
  if (std::fflush(stdout) != 0) return 1;
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(frames));
  return 0;
}
