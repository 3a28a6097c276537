// export of streams whose pictures are coded out of display order (libx264 B-frames, B-pyramid,
// open GOP; libx265 B-pyramid) with stamps in decoding and in presentation order; of audio whose stamps say
// nothing; of streams with junk, with stamps that do not advance; and when a signal stops it.
// ffprobe, ffmpeg and GStreamer read the results.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <sstream>
#include <thread>

#include "cli.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

// ffmpeg's own run of a file: the frames' presentation times in display order (seconds) and
// what it warns about while decoding everything.
struct Decoded {
  std::vector<double> pts;
  std::string warnings;
};

Decoded decode(const std::string &path) {
  Decoded d;
  std::string out, err;
  vxtest::run_command("ffprobe -v warning -select_streams v -show_entries frame=pts_time -of csv=p=0 " + quote(path), &out,
                      &err);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) d.pts.push_back(std::stod(line));
  d.warnings = err;
  out.clear();
  err.clear();
  vxtest::run_command("ffmpeg -nostdin -v warning -i " + quote(path) + " -f null -", &out, &err);
  // ffmpeg notes on any mono PCM track of Matroska that it guessed the layout; no fault.
  std::istringstream notes(err);
  for (std::string line; std::getline(notes, line);)
    if (line.rfind("Guessed Channel Layout", 0) != 0) d.warnings += line + "\n";
  return d;
}

// GStreamer plays it to the end without a warning (true when GStreamer is not installed).
bool gstreamer_plays(const std::string &path, std::string *what) {
  if (!vxtest::have_program("gst-launch-1.0")) return true;
  std::string out, err;
  const int status = vxtest::run_command(
      "gst-launch-1.0 -q filesrc location=" + quote(path) + " ! decodebin ! fakesink sync=false", &out, &err);
  *what = out + err;
  return status == 0 && what->find("WARNING") == std::string::npos && what->find("ERROR") == std::string::npos;
}

// libx264 at 25 fps without B-frames, cut into access units, and stamps 3600 ticks apart.
struct Regular {
  std::vector<vxtest::Bytes> units;
  std::vector<int64_t> ticks;
  std::string es;
};
Regular regular(const std::string &name, int frames) {
  Regular r;
  r.es = vxtest::temp_path(name + ".h264");
  if (!vxtest::make_h264_stream(r.es, frames)) return r;
  r.units = vxtest::split_access_units(vxtest::read_file(r.es));
  for (size_t i = 0; i < r.units.size(); ++i) r.ticks.push_back(3600 * static_cast<int64_t>(i));
  return r;
}

// Writes the first n bytes into the pipe fd, then waits until the reader has taken every one of
// them out of it (the tool has them and waits for more).
void feed_until_read(int fd, const vxtest::Bytes &bytes, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t w = write(fd, bytes.data() + at, std::min<size_t>(4096, n - at));
    ASSERT_GT(w, 0);
    at += static_cast<size_t>(w);
  }
  vxcli::wait_until_read(fd);
}

// `vxavi export - OUT` reading in_fd, its standard error on err_fd (-1: /dev/null).
pid_t start_export(const std::string &out, int in_fd, int err_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_WRONLY);
  dup2(in_fd, 0);
  dup2(null, 1);
  dup2(err_fd >= 0 ? err_fd : null, 2);
  execl(VXAVI_PATH, VXAVI_PATH, "export", "-", out.c_str(), static_cast<char *>(nullptr));
  _exit(127);
}

struct BFrameMedia {
  std::string es;
  std::vector<vxtest::Bytes> units;
  std::vector<std::string> es_hashes;  // display order
  std::vector<size_t> rank;            // each unit's display rank
};

// libx264 or libx265 into Matroska, for the display ranks ffmpeg gives the packets; the
// elementary stream copied out of it.
BFrameMedia encode(const std::string &name, bool h265, const std::string &options) {
  BFrameMedia m;
  const std::string mkv = vxtest::temp_path(name + ".enc.mkv");
  m.es = vxtest::temp_path(name + (h265 ? ".hevc" : ".h264"));
  vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 200 " +
                      std::string(h265 ? "-c:v libx265 -preset fast " : "-c:v libx264 -preset fast -x264-params aud=1 ") +
                      options + " -pix_fmt yuv420p " + quote(mkv));
  vxtest::run_command("ffmpeg -nostdin -v error -y -i " + quote(mkv) + " -c:v copy -f " + (h265 ? "hevc " : "h264 ") +
                      quote(m.es));
  const vxtest::Bytes es = vxtest::read_file(m.es);
  m.units = h265 ? vxtest::split_h265_access_units(es) : vxtest::split_access_units(es);
  m.es_hashes = vxtest::frame_hashes(m.es);
  m.rank = vxtest::display_ranks(mkv);
  return m;
}

// Pictures in display order, each at the time of its display slot, whether the camera stamps
// them in decoding order (the i-th to arrive at the i-th slot's time) or with their presentation
// times; nothing ffmpeg or GStreamer warns about; seeking into the middle exact. A clip whose
// --to falls anywhere in a group of B-frames ends with every picture up to its last one, in
// display order.
TEST(CliExportOrder, BFrameStreamsPlayInDisplayOrderAtTheirTimes) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Stream {
    const char *name;
    bool h265;
    const char *options;
  };
  const Stream streams[] = {
      {"bf2", false, "-bf 2 -g 50"},
      {"bf3-pyramid", false, "-bf 3 -g 50 -x264-params aud=1:b-pyramid=normal"},
      {"open-gop", false, "-bf 3 -g 40 -x264-params aud=1:open-gop=1:b-pyramid=normal"},
      {"hevc-bf3-pyramid", true, "-x265-params log-level=error:keyint=50:bframes=3:b-pyramid=1"},
  };
  for (const Stream &s : streams) {
    SCOPED_TRACE(s.name);
    const BFrameMedia m = encode(s.name, s.h265, s.options);
    ASSERT_EQ(m.units.size(), 200u);
    ASSERT_EQ(m.rank.size(), 200u);
    ASSERT_EQ(m.es_hashes.size(), 200u);
    ASSERT_NE(m.rank, std::vector<size_t>(m.rank.size()));  // reordered at all
    for (const bool presentation : {false, true}) {
      SCOPED_TRACE(presentation ? "presentation stamps" : "decoding stamps");
      std::vector<int64_t> ticks;
      for (size_t i = 0; i < m.units.size(); ++i) ticks.push_back(3600 * static_cast<int64_t>(presentation ? m.rank[i] : i));
      const vxcli::TimedStream timed = vxcli::build_timed_stream(m.units, ticks, 0xFFFFFFFFu - 90000);
      const std::string stream = vxtest::temp_path(std::string(s.name) + ".stream");
      vxtest::write_file(stream, timed.bytes);
      for (const char *ext : {".mp4", ".mkv"}) {
        SCOPED_TRACE(ext);
        const std::string out = vxtest::temp_path(std::string(s.name) + ext);
        const vxcli::Run r = vxavi("export -y " + quote(stream) + " " + quote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(std::string("stamps taken as ") + (presentation ? "presentation" : "decoding") + " times"),
                  std::string::npos)
            << r.out;
        const Decoded d = decode(out);
        EXPECT_EQ(d.warnings, "");
        ASSERT_EQ(d.pts.size(), 200u);
        for (size_t k = 0; k < d.pts.size(); ++k) EXPECT_NEAR(d.pts[k], 0.04 * static_cast<double>(k), 1e-6) << k;
        EXPECT_EQ(vxtest::frame_hashes(out), m.es_hashes);
        EXPECT_EQ(vxcli::probe_warnings(out), "");
        // Into the middle: the frames from the one shown at 4.2 s on.
        const std::vector<std::string> from = vxtest::frame_hashes(out, "-ss 4.2");
        ASSERT_EQ(from.size(), 200u - 105u);
        EXPECT_TRUE(std::equal(from.begin(), from.end(), m.es_hashes.begin() + 105));
        std::string what;
        EXPECT_TRUE(gstreamer_plays(out, &what)) << what;
      }
      // --to at each slot of a few groups: the clip is the pictures from the first on in display
      // order, none left out before its last, and none later than --to's slot by more than a group.
      int past_to = 0;
      for (int slot = 120; slot < 128; ++slot) {
        SCOPED_TRACE(testing::Message() << "--to at slot " << slot);
        const std::string clip = vxtest::temp_path(std::string(s.name) + "-clip.mkv");
        const vxcli::Run r = vxavi("export -y --to " + std::to_string(slot * 0.04 + 0.001) + " " + quote(stream) + " " +
                                   quote(clip));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> got = vxtest::frame_hashes(clip);
        ASSERT_LE(got.size(), static_cast<size_t>(slot) + 5);
        ASSERT_GE(got.size() + 5, static_cast<size_t>(slot));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), m.es_hashes.begin()));
        EXPECT_EQ(vxcli::probe_warnings(clip), "");
        if (r.out.find(" past it that show") != std::string::npos) ++past_to;
      }
      // Stamps in decoding order put --to between a group's anchor and its B-frames somewhere.
      if (!presentation) {
        EXPECT_GT(past_to, 0);
      }
    }
  }
}

struct AudioMedia {
  std::vector<vxtest::Bytes> units;
  std::vector<int64_t> ticks;
};

// Audio whose stamps say nothing (all 0, or a clock that jumps ahead or back half-way): export
// places it by arrival, warns once, and its track is as long as record's AVI audio (within a
// packet), starting and ending in step with the video within a packet.
TEST(CliExportOrder, AudioWithUselessStampsIsPlacedByArrival) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("audio-stamps.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 150));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(3600 * static_cast<int64_t>(i));
  const size_t packets = 140;  // 40 ms each, from 0.2 s: to the video's end
  struct Case {
    const char *what;
    std::vector<int64_t> stamps;
    const char *warning;
  };
  std::vector<int64_t> zero(packets, 0), ahead, back;
  for (size_t i = 0; i < packets; ++i) {
    const int64_t t = 18000 + 3600 * static_cast<int64_t>(i);
    ahead.push_back(i < packets / 2 ? t : t + 90000 * 600);
    back.push_back(i < packets / 2 ? t : t - 90000 * 30);
  }
  const Case cases[] = {
      {"all 0", zero, "the audio stamps repeat"},
      {"a clock 10 minutes ahead", ahead, "disagree with the video's"},
      {"a clock 30 s back", back, "disagree with the video's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vxcli::AudioTrackSpec audio;
    audio.start = 18000;
    audio.step = 3600;
    audio.payloads = vxcli::alaw_payloads(packets);
    audio.stamps = c.stamps;
    const vxcli::TimedStream timed = vxcli::build_timed_stream(units, ticks, 1000, &audio);
    const std::string stream = vxtest::temp_path("audio-stamps.stream");
    vxtest::write_file(stream, timed.bytes);
    const std::string avi = vxtest::temp_path("audio-stamps.avi");
    ASSERT_EQ(vxavi("record -y " + quote(stream) + " " + quote(avi)).status, 0);
    for (const char *ext : {".mkv", ".mp4"}) {
      SCOPED_TRACE(ext);
      const std::string out = vxtest::temp_path(std::string("audio-stamps") + ext);
      const vxcli::Run r = vxavi("export -y " + quote(stream) + " " + quote(out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("warning", r.err.find("warning") + 1), std::string::npos) << "warned more than once: " << r.err;
      EXPECT_NE(r.out.find("placed by arrival"), std::string::npos) << r.out;
      std::string from_avi, from_out, err;
      vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(avi) + " -map 0:a -f s16le -", &from_avi, &err);
      vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(out) + " -map 0:a -f s16le -", &from_out, &err);
      ASSERT_GT(from_avi.size(), 2u * 320 * 100);
      // AAC comes in frames of 1024 samples behind 1024 of priming: its decoding holds those and
      // the last frame's padding too.
      const bool aac = std::string(ext) == ".mp4";
      const double packet = 0.04;
      const double extra = static_cast<double>(from_out.size()) / 2 - (aac ? 1024 : 0) - static_cast<double>(from_avi.size()) / 2;
      EXPECT_GE(extra, -320);
      EXPECT_LE(extra, aac ? 1024 : 320);
      const vxcli::ProbedPackets a = vxcli::probe_packets(out, "a");
      ASSERT_FALSE(a.pts.empty());
      const double start = static_cast<double>(a.pts.front()) * a.tb_num / a.tb_den + (aac ? 1024.0 / 8000 : 0);
      const double end = static_cast<double>(a.pts.back() + a.duration.back()) * a.tb_num / a.tb_den;
      const double record_end = 0.2 + static_cast<double>(from_avi.size()) / 2 / 8000;
      EXPECT_NEAR(start, 0.2, packet);
      // The MP4 muxer's edit list shortens the AAC track's last packet as ffprobe lists it.
      if (!aac) {
        EXPECT_NEAR(end, record_end, packet);
      }
      EXPECT_EQ(vxcli::probe_warnings(out), "");
      std::string what;
      EXPECT_TRUE(gstreamer_plays(out, &what)) << what;
    }
  }
  // No usable audio at all: no audio track, and a warning.
  vxcli::AudioTrackSpec unknown;
  unknown.coding = 9;
  unknown.start = 18000;
  unknown.step = 3600;
  unknown.payloads.assign(packets, vxtest::Bytes(320, 0x55));
  const vxcli::TimedStream timed = vxcli::build_timed_stream(units, ticks, 1000, &unknown);
  const std::string stream = vxtest::temp_path("audio-unknown.stream");
  vxtest::write_file(stream, timed.bytes);
  const std::string out = vxtest::temp_path("audio-unknown.mp4");
  const vxcli::Run r = vxavi("export -y " + quote(stream) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no audio track"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("audio:      none"), std::string::npos) << r.out;
  EXPECT_TRUE(vxcli::probe_packets(out, "a").pts.empty());
}

// Careless streams and names: junk in the middle (every frame kept, as record keeps them), all
// stamps 0 (25 fps, a file GStreamer plays), an upper-case extension.
TEST(CliExportOrder, CarelessStreamsGiveWholeFiles) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("careless.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 200));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  const std::vector<std::string> hashes = vxtest::frame_hashes(es);
  std::vector<int64_t> ticks, zeros(units.size(), 0);
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(3600 * static_cast<int64_t>(i));
  const vxcli::TimedStream timed = vxcli::build_timed_stream(units, ticks, 5000);
  vxtest::Bytes junk = timed.bytes;
  const vxtest::Bytes noise = vxtest::pseudo_random_bytes(1000, 3);
  junk.insert(junk.begin() + static_cast<long>(timed.video_offsets[100]), noise.begin(), noise.end());
  struct Case {
    const char *what;
    vxtest::Bytes bytes;
    const char *out;
    const char *warning;
  };
  const Case cases[] = {
      {"1000 junk bytes mid-stream", junk, "junk.mkv", "skipped 1000 bytes that are not camera records at offset"},
      {"all stamps 0", vxcli::build_timed_stream(units, zeros, 0).bytes, "zeros.mp4", "frames are timed at 25 fps"},
      {"upper-case extension", timed.bytes, "upper.MP4", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = vxtest::temp_path("careless.stream");
    vxtest::write_file(in, c.bytes);
    const std::string out = vxtest::temp_path(c.out);
    const vxcli::Run r = vxavi("export -y " + quote(in) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.warning[0] != 0) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    EXPECT_EQ(vxtest::frame_hashes(out), hashes);
    const Decoded d = decode(out);
    EXPECT_EQ(d.warnings, "");
    ASSERT_EQ(d.pts.size(), units.size());
    EXPECT_NEAR(d.pts.back() - d.pts.front(), 0.04 * static_cast<double>(units.size() - 1), 1e-6);
    std::string what;
    EXPECT_TRUE(gstreamer_plays(out, &what)) << what;
  }
}

// export reading a pipe that stays open, stopped by a signal once it has read a part of the
// stream: the file is finished (the MP4 with its index) and holds the frames of that part; the
// exit status is 128 + the signal.
TEST(CliExportOrder, StopSignalFinishesTheFile) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Regular m = regular("stopped", 200);
  ASSERT_EQ(m.units.size(), 200u);
  const std::vector<std::string> hashes = vxtest::frame_hashes(m.es);
  const vxcli::TimedStream timed = vxcli::build_timed_stream(m.units, m.ticks, 5000);
  const size_t part = 120;  // frames fed before the signal
  struct Case {
    int signal;
    int status;
    const char *out;
  };
  for (const Case c : {Case{SIGTERM, 143, "stopped.mp4"}, Case{SIGINT, 130, "stopped.mkv"}}) {
    SCOPED_TRACE(c.out);
    const std::string out = vxtest::temp_path(c.out);
    std::remove(out.c_str());
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = start_export(out, in[0], -1);
    ASSERT_GE(pid, 0);
    close(in[0]);
    feed_until_read(in[1], timed.bytes, timed.video_offsets[part]);
    kill(pid, c.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const Decoded d = decode(out);
    EXPECT_EQ(d.warnings, "");
    EXPECT_EQ(vxtest::frame_hashes(out), std::vector<std::string>(hashes.begin(), hashes.begin() + part));
  }
}

// The output's folder removed while Matroska is written: the file is lost, which is a failure.
TEST(CliExportOrder, LostOutputIsAFailure) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Regular m = regular("lost", 50);
  ASSERT_EQ(m.units.size(), 50u);
  const vxcli::TimedStream timed = vxcli::build_timed_stream(m.units, m.ticks, 5000);
  const std::string dir = vxtest::temp_path("lost-dir");
  ASSERT_EQ(vxtest::run_command("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir)), 0);
  const std::string half = vxtest::temp_path("lost-1.stream"), rest = vxtest::temp_path("lost-2.stream");
  const size_t cut = timed.video_offsets[25];
  vxtest::write_file(half, vxtest::Bytes(timed.bytes.begin(), timed.bytes.begin() + static_cast<long>(cut)));
  vxtest::write_file(rest, vxtest::Bytes(timed.bytes.begin() + static_cast<long>(cut), timed.bytes.end()));
  // The folder goes once the first half has been read (the export has created its file by then).
  const std::string script = "( cat " + quote(half) + "; while [ ! -e " + quote(dir + "/out.mkv") + " ]; do sleep 0.05; done; rm -rf " +
                             quote(dir) + "; cat " + quote(rest) + " ) | '" VXAVI_PATH "' export - " + quote(dir + "/out.mkv");
  std::string out, err;
  const int status = vxtest::run_command("sh -c " + quote(script), &out, &err);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("is gone (its folder was removed"), std::string::npos) << err;
}

}  // namespace

namespace {

// Hostile stamps and lengths cost what honest ones cost: a clock that jumps by 2^31 - 1 ticks
// after ten frames one tick apart (with audio on it) gives a small file without hours of
// silence; a header that claims 2^31 - 1 bytes in the middle is junk, looked past, and every
// frame behind it is kept.
TEST(CliExportOrder, HostileStampsAndLengthsAreBounded) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("hostile.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 100));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  const std::vector<vxtest::Bytes> tone = vxcli::alaw_payloads(100);
  vxtest::Bytes jumps;
  uint32_t stamp = 1000;
  for (size_t i = 0; i < 40; ++i) {
    stamp += i < 10 ? 1 : 0x7FFFFFFFu;
    vxtest::append(jumps, vxtest::packet(vxtest::kKindVideo, 0, stamp, units[i]));
    vxtest::append(jumps, vxtest::packet(vxtest::kKindAudio, 1, stamp, tone[i]));
  }
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(3600 * static_cast<int64_t>(i));
  const vxcli::TimedStream timed = vxcli::build_timed_stream(units, ticks, 5000);
  vxtest::Bytes claim = timed.bytes;
  vxtest::Bytes liar = vxtest::packet(vxtest::kKindVideo, 0, 5000, vxtest::Bytes(64, 0));
  for (int i = 0; i < 4; ++i) liar[24 + static_cast<size_t>(i)] = i == 3 ? 0x7F : 0xFF;  // 2^31 - 1 bytes
  claim.insert(claim.begin() + static_cast<long>(timed.video_offsets[50]), liar.begin(), liar.end());
  struct Case {
    const char *what;
    vxtest::Bytes bytes;
    size_t frames;
    const char *warning;
  };
  const Case cases[] = {
      {"a clock that jumps by 2^31 - 1", jumps, 40, "jump by more than 10 minutes"},
      {"a length of 2^31 - 1", claim, 100, "bytes that are not camera records"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = vxtest::temp_path("hostile.stream");
    vxtest::write_file(in, c.bytes);
    for (const char *ext : {".mkv", ".mp4"}) {
      SCOPED_TRACE(ext);
      const std::string out = vxtest::temp_path(std::string("hostile") + ext);
      const vxcli::Run r = vxavi("export -y --audio-placement stamps " + quote(in) + " " + quote(out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(vxcli::probe_packets(out, "v").pts.size(), c.frames);
      struct stat st {};
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_LT(st.st_size, 4 * static_cast<off_t>(c.bytes.size()) + (1 << 20));
    }
  }
}

}  // namespace

namespace {

// An AVI recording as input: its frames at the file's rate (or --fps), its audio sample for
// sample, into both containers.
TEST(CliExportOrder, AviRecordingsExportAtTheirRate) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("avi-in.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 90));
  const std::vector<std::string> hashes = vxtest::frame_hashes(es);
  const std::string wav = vxtest::temp_path("avi-in.wav");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=600:r=8000:d=3 " + quote(wav)), 0);
  const std::string stream = vxtest::temp_path("avi-in.stream");
  ASSERT_EQ(vxavi("mkstream --fps 30 --video " + quote(es) + " --audio " + quote(wav) + " " + quote(stream)).status, 0);
  const std::string avi = vxtest::temp_path("avi-in.avi");
  ASSERT_EQ(vxavi("record " + quote(stream) + " " + quote(avi)).status, 0);
  std::string from_avi, err;
  vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(avi) + " -map 0:a -f s16le -", &from_avi, &err);
  ASSERT_GT(from_avi.size(), 40000u);
  struct Case {
    const char *out;
    const char *options;
    double interval;
  };
  const Case cases[] = {{"from-avi.mkv", "", 1.0 / 30}, {"from-avi.mp4", "", 1.0 / 30}, {"from-avi-10.mkv", "--fps 10", 0.1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = vxtest::temp_path(c.out);
    const vxcli::Run r = vxavi(std::string("export ") + c.options + " " + quote(avi) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vxtest::frame_hashes(out), hashes);
    const Decoded d = decode(out);
    EXPECT_EQ(d.warnings, "");
    ASSERT_EQ(d.pts.size(), hashes.size());
    EXPECT_NEAR(d.pts.back() - d.pts.front(), c.interval * static_cast<double>(hashes.size() - 1), 0.002);
    if (std::string(c.out).find(".mkv") != std::string::npos) {
      std::string from_out;
      vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(out) + " -map 0:a -f s16le -", &from_out, &err);
      EXPECT_TRUE(from_out == from_avi) << from_out.size() << " bytes against " << from_avi.size();
    }
  }
}

}  // namespace

// A recording whose process died: its header is the last checkpoint's (fewer frames, a shorter
// movie list, no index) or still zeros; the export reads every whole chunk to the end, as
// inspect and repair do, and says the one "not closed" line.
TEST(CliExportOrder, KilledRecordingsExportEveryWholeChunk) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("killed-in.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 55));
  const std::vector<std::string> hashes = vxtest::frame_hashes(es);
  const std::string wav = vxtest::temp_path("killed-in.wav");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=600:r=8000:d=2.2 " + quote(wav)), 0);
  const std::string stream = vxtest::temp_path("killed-in.stream");
  ASSERT_EQ(vxavi("mkstream -y --video " + quote(es) + " --audio " + quote(wav) + " " + quote(stream)).status, 0);
  const std::string avi = vxtest::temp_path("killed-in.avi");
  ASSERT_EQ(vxavi("record -y " + quote(stream) + " " + quote(avi)).status, 0);
  const vxtest::Bytes closed = vxtest::read_file(avi);
  auto find = [&](const vxtest::Bytes &b, const char *tag, size_t from) {
    for (size_t p = from; p + 4 <= b.size(); ++p)
      if (std::memcmp(b.data() + p, tag, 4) == 0) return p;
    return b.size();
  };
  auto get32 = [](const vxtest::Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  };
  auto put32 = [](vxtest::Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t idx1 = find(closed, "idx1", 2048);
  ASSERT_LT(idx1, closed.size());
  // The checkpoint after 51 frames: the header tells 51 frames, its movie list ends behind them.
  vxtest::Bytes checkpoint(closed.begin(), closed.begin() + static_cast<long>(idx1));
  const size_t avih = find(checkpoint, "avih", 12), movi = find(checkpoint, "movi", 12);
  ASSERT_LT(movi, 2048u);
  size_t at = 2048, frames = 0;
  while (frames < 51 && at + 8 <= checkpoint.size()) {
    if (std::memcmp(checkpoint.data() + at, "00db", 4) == 0) ++frames;
    const uint32_t n = get32(checkpoint, at + 4);
    at += 8 + n + (n & 1);
  }
  put32(checkpoint, avih + 8 + 12, get32(checkpoint, avih + 8 + 12) & ~0x10u);  // no index
  put32(checkpoint, avih + 8 + 16, 51);
  put32(checkpoint, movi - 4, static_cast<uint32_t>(at - (movi - 4) - 4));
  vxtest::Bytes zeros(closed.begin(), closed.begin() + static_cast<long>(idx1));
  std::fill(zeros.begin(), zeros.begin() + 2048, 0);
  struct Case {
    const char *name;
    const vxtest::Bytes *file;
    const char *said;  // empty: closed
  };
  std::string closed_pcm;
  for (const Case &c : {Case{"closed", &closed, ""},
                        Case{"killed after a checkpoint", &checkpoint, "not closed: 4 frames after the last header checkpoint"},
                        Case{"killed before its first checkpoint", &zeros, "not closed: 55 frames after the last header checkpoint"}}) {
    SCOPED_TRACE(c.name);
    const std::string in = vxtest::temp_path("killed.avi");
    vxtest::write_file(in, *c.file);
    const std::string out = vxtest::temp_path("killed.mkv");
    const vxcli::Run r = vxavi("export -y " + quote(in) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("video:      55 frames"), std::string::npos) << r.out;
    EXPECT_EQ(vxtest::frame_hashes(out), hashes);
    if (*c.said == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Every audio chunk too: the samples of the closed file's export.
    std::string pcm, err;
    vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(out) + " -map 0:a -f s16le -", &pcm, &err);
    if (closed_pcm.empty()) closed_pcm = pcm;
    EXPECT_GT(pcm.size(), 30000u);
    EXPECT_TRUE(pcm == closed_pcm) << pcm.size() << " bytes against " << closed_pcm.size();
  }
}

namespace {

// A pipe named as OUT is written as it is and stays when the export fails: only a file the
// export made is removed (also by a second stop signal).
TEST(CliExportOrder, AFailedExportLeavesAPipeNamedAsOutput) {
  const std::string fifo = vxtest::temp_path("out-fifo.mkv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the export's open does not wait
  ASSERT_GE(reader, 0);
  const std::string garbage = vxtest::temp_path("fifo-garbage.stream");
  vxtest::write_file(garbage, vxtest::pseudo_random_bytes(3000, 9));
  const vxcli::Run r = vxavi("export -y " + quote(garbage) + " " + quote(fifo));
  close(reader);
  EXPECT_EQ(r.status, 1) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace

namespace {

// A second stop signal ends the export at once and removes the file it had not finished: here
// the first one comes while the input pipe waits, and the export then hangs in writing its
// warning about the junk it skipped to a standard error that nobody reads.
TEST(CliExportOrder, SecondStopSignalRemovesTheUnfinishedFile) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Regular m = regular("twice", 60);
  ASSERT_EQ(m.units.size(), 60u);
  const vxcli::TimedStream timed = vxcli::build_timed_stream(m.units, m.ticks, 5000);
  vxtest::Bytes part(timed.bytes.begin(), timed.bytes.begin() + static_cast<long>(timed.video_offsets[50]));
  const vxtest::Bytes junk = vxtest::pseudo_random_bytes(300, 5);
  part.insert(part.begin() + static_cast<long>(timed.video_offsets[10]), junk.begin(), junk.end());
  const std::string out = vxtest::temp_path("twice.mkv");
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<uint8_t> filler(4096, 'x');
  while (write(err[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);  // blocking again: the tool's warning waits
  const pid_t pid = start_export(out, in[0], err[1]);
  ASSERT_GE(pid, 0);
  close(in[0]);
  close(err[1]);
  feed_until_read(in[1], part, part.size());
  kill(pid, SIGTERM);
  // Waiting for the tool to hang in its write to standard error.
  ASSERT_TRUE(vxcli::wait_until_blocked_writing(pid));
  EXPECT_TRUE(vxtest::file_exists(out));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  close(err[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(vxtest::file_exists(out));
}

}  // namespace
