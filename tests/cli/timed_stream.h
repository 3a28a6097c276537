// Camera streams with chosen time stamps, for the commands that care about timing (export,
// record's gap filling, inspect): H.264 access units from ffmpeg at given 90 kHz ticks, audio
// packets at their own ticks, and what the probes say about the files made from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "support/annexb.h"
#include "support/camera_stream.h"

namespace vxcli {

struct TimedStream {
  vxtest::Bytes bytes;
  uint32_t first_stamp = 0;
  std::vector<int64_t> video;  // each frame's ticks after the first frame's stamp (unwrapped)
  std::vector<int64_t> audio;  // each audio packet's ticks, on the same clock
  std::vector<size_t> video_offsets;  // where each frame's packet begins in bytes
};

struct AudioTrackSpec {
  uint8_t coding = 1;
  std::vector<vxtest::Bytes> payloads;
  int64_t start = 0;  // ticks of the first packet
  int64_t step = 0;   // ticks between packets
  std::vector<int64_t> ticks;  // when given, each packet's own ticks instead of start and step
  std::vector<int64_t> stamps;  // when given, the stamps written instead (the ticks still place the packets)
};

// Packets in time order (video first at equal times), a C6 marker before every IDR picture.
inline TimedStream build_timed_stream(const std::vector<vxtest::Bytes> &units, const std::vector<int64_t> &ticks,
                                      uint32_t first_stamp, const AudioTrackSpec *audio = nullptr) {
  TimedStream s;
  s.first_stamp = first_stamp;
  s.video = ticks;
  struct Item {
    int64_t t;
    bool video;
    size_t index;
  };
  // Video in the order given (its stamps may go back); each audio packet before the first frame
  // that is later than it.
  std::vector<Item> items;
  size_t next_audio = 0;
  const size_t audio_count = audio != nullptr ? audio->payloads.size() : 0;
  auto audio_time = [&](size_t i) {
    return i < audio->ticks.size() ? audio->ticks[i] : audio->start + static_cast<int64_t>(i) * audio->step;
  };
  for (size_t i = 0; i < audio_count; ++i) s.audio.push_back(audio_time(i));
  for (size_t i = 0; i < ticks.size() && i < units.size(); ++i) {
    while (next_audio < audio_count && audio_time(next_audio) < ticks[i]) {
      items.push_back({audio_time(next_audio), false, next_audio});
      ++next_audio;
    }
    items.push_back({ticks[i], true, i});
  }
  for (; next_audio < audio_count; ++next_audio) items.push_back({audio_time(next_audio), false, next_audio});
  vxtest::append(s.bytes, vxtest::marker_record(false));
  for (const Item &it : items) {
    const auto stamp = static_cast<uint32_t>(static_cast<int64_t>(first_stamp) + it.t);
    if (it.video) {
      if (vxtest::is_idr_access_unit(units[it.index])) vxtest::append(s.bytes, vxtest::marker_record(true));
      s.video_offsets.push_back(s.bytes.size());
      vxtest::append(s.bytes, vxtest::packet(vxtest::kKindVideo, 0, stamp, units[it.index]));
    } else {
      const uint32_t written = it.index < audio->stamps.size()
                                   ? static_cast<uint32_t>(static_cast<int64_t>(first_stamp) + audio->stamps[it.index])
                                   : stamp;
      vxtest::append(s.bytes, vxtest::packet(vxtest::kKindAudio, audio->coding, written, audio->payloads[it.index]));
    }
  }
  return s;
}

// 25 frames per second (3600 ticks) with what cameras do under load: three frames dropped at
// once (twice), a two-second hole, and jitter.
inline std::vector<int64_t> irregular_ticks(size_t frames) {
  std::vector<int64_t> t;
  int64_t now = 0;
  for (size_t i = 0; i < frames; ++i) {
    t.push_back(now);
    int64_t step = 3600;
    if (i == 20 || i == 40) step = 4 * 3600;
    else if (i == 60) step = 180000;
    else if (i >= 80 && i < 90) step = i % 2 == 0 ? 3000 : 4200;
    now += step;
  }
  return t;
}

// G.711 A-law payloads of a tone (320 bytes = 40 ms each), from ffmpeg's encoder.
inline std::vector<vxtest::Bytes> alaw_payloads(size_t packets) {
  const std::string path = vxtest::temp_path("tone-" + std::to_string(packets) + ".alaw");
  const double seconds = static_cast<double>(packets) * 0.04;
  vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=8000:d=" + std::to_string(seconds) +
                      " -c:a pcm_alaw -f alaw " + quote(path));
  const vxtest::Bytes all = vxtest::read_file(path);
  std::vector<vxtest::Bytes> out;
  for (size_t p = 0; p + 320 <= all.size() && out.size() < packets; p += 320)
    out.emplace_back(all.begin() + static_cast<long>(p), all.begin() + static_cast<long>(p) + 320);
  return out;
}

// One stream's packets as ffprobe lists them: pts, duration and flags, with the stream's time
// base. Warnings land in *warnings.
struct ProbedPackets {
  int tb_num = 0, tb_den = 0;
  std::vector<int64_t> pts;
  std::vector<int64_t> duration;
  std::vector<bool> key;
  double start_time = 0;
};

inline ProbedPackets probe_packets(const std::string &path, const std::string &stream, std::string *warnings = nullptr) {
  ProbedPackets p;
  std::string out, err;
  vxtest::run_command("ffprobe -v warning -select_streams " + stream +
                          " -show_entries stream=time_base,start_time -of csv=p=0 " + quote(path),
                      &out, &err);
  if (warnings) *warnings = err;
  std::sscanf(out.c_str(), "%d/%d,%lf", &p.tb_num, &p.tb_den, &p.start_time);
  out.clear();
  err.clear();
  vxtest::run_command("ffprobe -v warning -select_streams " + stream +
                          " -show_entries packet=pts,duration,flags -of csv=p=0 " + quote(path),
                      &out, &err);
  if (warnings) *warnings += err;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    long long pts = 0, duration = 0;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%lld,%lld,%7s", &pts, &duration, flags) < 2) continue;
    p.pts.push_back(pts);
    p.duration.push_back(duration);
    p.key.push_back(flags[0] == 'K');
  }
  return p;
}

// Warnings of a full decode by ffprobe (every packet and frame of every stream).
inline std::string probe_warnings(const std::string &path) {
  std::string out, err;
  vxtest::run_command("ffprobe -v warning -count_frames -count_packets -show_streams -show_format " + quote(path), &out,
                      &err);
  return err;
}

}  // namespace vxcli
