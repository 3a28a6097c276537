/*
 * Builds test media and reads back what FFmpeg makes of it. The stream makers and the decoding
 * helpers assemble shell commands for run_command, while the audio signal is computed in process
 * from a seed. Text that the tools print goes through small line parsers, so frame_hashes is a
 * decode followed by framemd5_hashes. The stream makers report failure through their return value,
 * whereas frame_hashes also records a test failure itself.
 */
#include "support/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <sstream>

#include "support/test_files.h"

namespace vxtest {

// No B-frames, so decode order equals display order; a keyframe comes at least every 25 frames,
// and aud=1 puts an access unit delimiter before each picture.
bool make_h264_stream(const std::string &path, int frames, int width, int height) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                              " -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1 -pix_fmt yuv420p -f h264 '" +
                              path + "'";
  return run_command(command) == 0;
}

// Extra parameters join the x265 list after a colon: "bframes=0" gives
// "log-level=error:bframes=0".
bool make_h265_stream(const std::string &path, int frames, int width, int height, const std::string &pix_fmt,
                      const std::string &x265_params) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                              " -c:v libx265 -preset ultrafast -pix_fmt " + pix_fmt + " -x265-params log-level=error" +
                              (x265_params.empty() ? "" : ":" + x265_params) + " -f hevc '" + path + "'";
  return run_command(command) == 0;
}

std::vector<int16_t> speech_like_signal(size_t count, uint32_t seed) {
  // The signal for a seed depends on the order and number of draws below, so moving or adding one
  // changes every later sample.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  const double pi = 3.14159265358979323846;
  std::vector<int16_t> out(count);
  double formant[3] = {700, 1200, 2600};
  double y1[3] = {}, y2[3] = {};
  double level = 0.3, pitch = 120, phase = 0;
  bool voiced = true;
  for (size_t i = 0; i < count; ++i) {
    if (i % 1600 == 0) {  // a new syllable every 200 ms
      // The ranges never overlap: 300 to 1000, 1200 to 1900 and 2100 to 2800 Hz, all below the
      // 4000 Hz limit of 8 kHz sampling.
      for (int k = 0; k < 3; ++k) formant[k] = (300 + 900 * k) + 700 * (uni(rng) + 1) / 2;
      pitch = 90 + 140 * (uni(rng) + 1) / 2;
      const double r = (uni(rng) + 1) / 2;
      level = r < 0.15 ? 0.0 : 0.05 + 0.8 * r;
      voiced = uni(rng) > -0.6;
    }
    const double envelope = std::sin(pi * static_cast<double>(i % 1600) / 1600.0);
    double excitation = 0.3 * uni(rng);
    if (voiced) {
      phase += pitch / 8000.0;
      excitation = phase >= 1.0 ? 1.0 : 0.02 * uni(rng);
      if (phase >= 1.0) phase -= 1.0;
    }
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
      const double c = 2 * 0.97 * std::cos(2 * pi * formant[k] / 8000.0);
      // Two-pole resonator; the pole radius 0.97 stays below 1 so that ringing dies away. Its
      // state carries over between syllables.
      const double y = excitation + c * y1[k] - 0.97 * 0.97 * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      sum += y / (k + 1);
    }
    out[i] = static_cast<int16_t>(std::lround(std::clamp(sum * level * envelope * 2000.0, -32768.0, 32767.0)));
  }
  return out;
}

std::map<std::string, std::string> ffprobe_keys(const std::string &text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // Splits at the first '=', so values may contain more of them; a repeated key keeps its last
    // value.
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

std::vector<std::string> framemd5_hashes(const std::string &text) {
  std::vector<std::string> hashes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field, with any space before it kept.
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

std::vector<std::string> frame_hashes(const std::string &path, const std::string &before_input,
                                      const std::string &after_input, std::string *messages, const std::string &level) {
  std::string out, err;
  // Passthrough stops ffmpeg from duplicating or dropping frames to suit a frame rate, which would
  // change the hash count.
  const int status = run_command("ffmpeg -nostdin -v " + level + " " + before_input + " -i '" + path + "' -map 0:v " +
                                     after_input + " -fps_mode passthrough -f framemd5 -",
                                 &out, &err);
  // Handed over before the checks, so the caller gets the messages on failure too.
  if (messages != nullptr) *messages = err;
  std::vector<std::string> hashes = framemd5_hashes(out);
  if (status != 0 || hashes.empty()) {
    ADD_FAILURE() << "ffmpeg decoded no frame of '" << path << "' (exit " << status << "): " << err;
    return {};
  }
  return hashes;
}

std::vector<size_t> display_ranks(const std::string &path) {
  std::string out, err;
  run_command("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + path + "'", &out, &err);
  std::vector<long> pts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pts.push_back(std::stol(line));
  std::vector<size_t> order(pts.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pts[a] < pts[b]; });
  std::vector<size_t> rank(pts.size());
  // Inverts the sorted order: pts 0, 120, 40, 80 sort as packets 0, 2, 3, 1, giving ranks 0, 3, 1,
  // 2.
  for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  return rank;
}

}  // namespace vxtest
