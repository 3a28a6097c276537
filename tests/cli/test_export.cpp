// export, run as a program on streams with irregular stamps; ffprobe and ffmpeg read the files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

constexpr size_t kFrames = 120;
constexpr uint32_t kFirstStamp = 0xFFFFFFFFu - 3 * 90000 + 1;  // the clock wraps 3 s in

struct ExportMedia {
  std::string es;
  std::vector<vxtest::Bytes> units;
  std::vector<std::string> es_hashes;
  std::string profile;  // as ffprobe names it
  vxcli::TimedStream timed;
  std::string stream;
};

class CliExport : public vxcli::SharedMediaTest<ExportMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    auto m = std::make_unique<ExportMedia>();
    m->es = vxtest::temp_path("export.h264");
    ASSERT_TRUE(vxtest::make_h264_stream(m->es, static_cast<int>(kFrames)));
    m->units = vxtest::split_access_units(vxtest::read_file(m->es));
    ASSERT_EQ(m->units.size(), kFrames);
    m->es_hashes = vxtest::frame_hashes(m->es);
    ASSERT_EQ(m->es_hashes.size(), kFrames);
    std::string err;
    vxtest::run_command("ffprobe -v error -show_entries stream=profile -of csv=p=0 " + quote(m->es), &m->profile, &err);
    while (!m->profile.empty() && m->profile.back() == '\n') m->profile.pop_back();
    const std::vector<int64_t> ticks = vxcli::irregular_ticks(kFrames);
    vxcli::AudioTrackSpec audio;
    audio.start = 9000;  // audio begins 0.1 s after the first frame and runs to the last
    audio.step = 3600;
    audio.payloads = vxcli::alaw_payloads(static_cast<size_t>((ticks.back() - audio.start) / audio.step + 1));
    m->timed = vxcli::build_timed_stream(m->units, ticks, kFirstStamp, &audio);
    m->stream = vxtest::temp_path("irregular.stream");
    vxtest::write_file(m->stream, m->timed.bytes);
    media = std::move(m);
  }
};

int64_t in_time_base(int64_t ticks, const vxcli::ProbedPackets &p) {
  return std::llround(static_cast<double>(ticks) * p.tb_den / (90000.0 * p.tb_num));
}

// Every frame at its stamp, every picture as encoded, audio from its first stamp to its last,
// and nothing ffprobe complains about; for both containers and for standard output.
TEST_F(CliExport, FramesKeepTheirStampsAndPictures) {
  struct Case {
    const char *file;     // empty: standard output
    const char *options;
    const char *audio_codec;
  };
  const Case cases[] = {
      {"frames.mp4", "", "aac"},
      {"frames.mkv", "", "pcm_s16le"},
      {"frames-aac.mkv", "--audio aac", "aac"},
      {"", "", "pcm_s16le"},
  };
  for (const Case &c : cases) {
    const bool to_stdout = c.file[0] == 0;
    SCOPED_TRACE(to_stdout ? "standard output" : c.file);
    const std::string path = vxtest::temp_path(to_stdout ? "frames-stdout.mkv" : c.file);
    const std::string args = std::string(c.options) + " " + (to_stdout ? "-" : quote(path));
    const vxcli::Run r = vxavi("export " + quote(media->stream) + " " + args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = to_stdout ? r.err : r.out;
    EXPECT_NE(summary.find("120 frames, H.264 " + media->profile + " 320x240"), std::string::npos) << summary;
    EXPECT_NE(summary.find("gaps:       3 (55 frame slots missing)"), std::string::npos) << summary;
    if (to_stdout) vxtest::write_file(path, vxtest::Bytes(r.out.begin(), r.out.end()));

    std::string warnings;
    const vxcli::ProbedPackets v = vxcli::probe_packets(path, "v", &warnings);
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(v.pts.size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
      EXPECT_EQ(v.pts[i], in_time_base(media->timed.video[i], v)) << "frame " << i;
      EXPECT_EQ(v.key[i], i % 25 == 0) << "frame " << i;
    }
    EXPECT_EQ(vxtest::frame_hashes(path), media->es_hashes);

    const vxcli::ProbedPackets a = vxcli::probe_packets(path, "a");
    ASSERT_FALSE(a.pts.empty());
    const double packet = 0.04;
    const double first = static_cast<double>(media->timed.audio.front()) / 90000.0;
    const double last_end = static_cast<double>(media->timed.audio.back()) / 90000.0 + packet;
    double audio_start = 1e9, audio_end = 0;
    for (size_t i = 0; i < a.pts.size(); ++i) {
      audio_start = std::min(audio_start, static_cast<double>(a.pts[i]) * a.tb_num / a.tb_den);
      audio_end = std::max(audio_end, static_cast<double>(a.pts[i] + a.duration[i]) * a.tb_num / a.tb_den);
    }
    // AAC's first packet holds the encoder's 1024 samples of priming before the first real one.
    if (std::string(c.audio_codec) == "aac") audio_start += 1024.0 / 8000.0;
    EXPECT_NEAR(audio_start, first, packet);
    EXPECT_NEAR(audio_end, last_end, packet);

    std::string out, err;
    vxtest::run_command("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quote(path),
                        &out, &err);
    EXPECT_EQ(out, std::string(c.audio_codec) + "\n");
    EXPECT_EQ(vxcli::probe_warnings(path), "");
  }
}

// The audio is the recording's own decoding of every kind of packet: the Matroska PCM track
// holds exactly the samples of the AVI that record makes of the same stream.
TEST_F(CliExport, AudioOfEveryKindIsTheRecordingsAudio) {
  const std::string wav = vxtest::temp_path("kinds.wav");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=700:r=8000:d=3 " + quote(wav)), 0);
  for (const char *codec : {"pcma", "pcmu", "g726", "ima"}) {
    SCOPED_TRACE(codec);
    const std::string stream = vxtest::temp_path(std::string("kind-") + codec + ".stream");
    const vxcli::Run mk = vxavi("mkstream --video " + quote(media->es) + " --audio " + quote(wav) + " --audio-codec " +
                                codec + " " + quote(stream));
    ASSERT_EQ(mk.status, 0) << mk.err;
    const std::string avi = vxtest::temp_path(std::string("kind-") + codec + ".avi");
    const std::string mkv = vxtest::temp_path(std::string("kind-") + codec + ".mkv");
    ASSERT_EQ(vxavi("record " + quote(stream) + " " + quote(avi)).status, 0);
    const vxcli::Run ex = vxavi("export " + quote(stream) + " " + quote(mkv));
    ASSERT_EQ(ex.status, 0) << ex.err;
    std::string from_avi, from_mkv, err;
    vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(avi) + " -map 0:a -f s16le -", &from_avi, &err);
    vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(mkv) + " -map 0:a -f s16le -", &from_mkv, &err);
    ASSERT_GT(from_avi.size(), 40000u);
    EXPECT_TRUE(from_mkv == from_avi) << from_mkv.size() << " bytes against " << from_avi.size();
  }
}

// mkstream keeps all of an audio file that outlasts the video (a camera sends audio on while its
// video stalls) and says so when it runs more than a second past the video's end (4.8 s here).
TEST_F(CliExport, MkstreamSaysWhenItsAudioOutlastsTheVideo) {
  struct Case {
    double audio_s;
    const char *warning;  // empty: none
  };
  for (const Case &c : {Case{3, ""}, Case{5.6, ""},
                        Case{64, "vxavi: warning: the audio (64.000 s) runs 59.200 s past the video's end (4.800 s); "
                                 "the stream keeps all of it\n"}}) {
    SCOPED_TRACE(c.audio_s);
    const std::string wav = vxtest::temp_path("outlasts.wav");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=700:r=8000:d=" + std::to_string(c.audio_s) +
                                  " " + quote(wav)),
              0);
    const std::string stream = vxtest::temp_path("outlasts.stream");
    const vxcli::Run mk = vxavi("mkstream -y --video " + quote(media->es) + " --audio " + quote(wav) + " " + quote(stream));
    ASSERT_EQ(mk.status, 0) << mk.err;
    EXPECT_EQ(mk.err, c.warning);
  }
}

// G.711 packets of any length from 1 to 480 bytes, odd ones too, each stamped where its first
// sample falls: export decodes them as the recording does, sample for sample.
TEST_F(CliExport, G711PacketsOfEveryLengthAreTheRecordingsAudio) {
  const std::vector<vxtest::Bytes> tone = vxcli::alaw_payloads(200);
  vxtest::Bytes codes;
  for (const vxtest::Bytes &p : tone) codes.insert(codes.end(), p.begin(), p.end());
  const std::vector<int64_t> ticks = vxcli::irregular_ticks(kFrames);
  const size_t lengths[] = {160, 161, 1, 159, 480, 479, 320, 77, 163};
  for (const uint8_t coding : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(coding == 1 ? "A-law" : "mu-law");
    vxcli::AudioTrackSpec audio;
    audio.coding = coding;
    size_t used = 0;
    for (size_t i = 0;; ++i) {
      const int64_t t = 9000 + static_cast<int64_t>(used) * 90000 / 8000;
      const size_t n = lengths[i % std::size(lengths)];
      if (t > ticks.back() || used + n > codes.size()) break;
      audio.ticks.push_back(t);
      audio.payloads.emplace_back(codes.begin() + static_cast<long>(used), codes.begin() + static_cast<long>(used + n));
      used += n;
    }
    ASSERT_GT(audio.payloads.size(), 2 * std::size(lengths));
    const vxcli::TimedStream timed = vxcli::build_timed_stream(media->units, ticks, kFirstStamp, &audio);
    const std::string stream = vxtest::temp_path("g711-lengths.stream");
    vxtest::write_file(stream, timed.bytes);
    const std::string avi = vxtest::temp_path("g711-lengths.avi");
    const std::string mkv = vxtest::temp_path("g711-lengths.mkv");
    ASSERT_EQ(vxavi("record -y " + quote(stream) + " " + quote(avi)).status, 0);
    const vxcli::Run ex = vxavi("export -y " + quote(stream) + " " + quote(mkv));
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(ex.err.find("left out"), std::string::npos) << ex.err;
    std::string from_avi, from_mkv, err;
    vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(avi) + " -map 0:a -f s16le -", &from_avi, &err);
    vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(mkv) + " -map 0:a -f s16le -", &from_mkv, &err);
    EXPECT_EQ(from_avi.size(), 2 * used);
    EXPECT_TRUE(from_mkv == from_avi) << from_mkv.size() << " bytes against " << from_avi.size();
  }
}

// --from/--to: the clip begins at the key frame at or before --from, its times count from there.
TEST_F(CliExport, ClipStartsAtTheKeyFrameAtOrBeforeFrom) {
  struct Case {
    double from, to;
    size_t first, last;  // frames of the stream
    const char *said;    // the summary's clip line
  };
  // Key frames: 0 at 0 s, 25 at 1.12 s, 50 at 2.24 s, 75 at 5.2 s, 100 at 6.2 s; the hole runs
  // from frame 60 (2.64 s) to 61 (4.64 s).
  const Case cases[] = {
      {2.0, 3.0, 25, 60, "clip:       starts at 1.120 s, the key frame 0.880 s before --from 2.000 s; ends at --to 3.000 s\n"},
      {2.24, 5.5, 50, 82, "clip:       starts at 2.240 s, --from 2.240 s; ends at --to 5.500 s\n"},  // a key frame exactly at --from
      {0.0, 1.0, 0, 22, "clip:       starts at 0.000 s, --from 0.000 s; ends at --to 1.000 s\n"},
      {6.5, 100, 100, 119, "clip:       starts at 6.200 s, the key frame 0.300 s before --from 6.500 s; ends at --to 100.000 s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    const std::string out = vxtest::temp_path("clip.mp4");
    std::remove(out.c_str());
    std::ostringstream args;
    args << "export --from " << c.from << " --to " << c.to << " " << quote(media->stream) << " " << quote(out);
    const vxcli::Run r = vxavi(args.str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // The expected frames from the stamps themselves.
    size_t first = 0, last = 0;
    for (size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(media->timed.video[i]) / 90000.0;
      if (i % 25 == 0 && t <= c.from + 1e-9) first = i;
      if (t <= c.to + 1e-9) last = i;
    }
    ASSERT_EQ(first, c.first);
    const vxcli::ProbedPackets v = vxcli::probe_packets(out, "v");
    ASSERT_EQ(v.pts.size(), last - first + 1);
    for (size_t i = first; i <= last; ++i)
      EXPECT_EQ(v.pts[i - first], in_time_base(media->timed.video[i] - media->timed.video[first], v)) << i;
    const std::vector<std::string> want(media->es_hashes.begin() + static_cast<long>(first),
                                        media->es_hashes.begin() + static_cast<long>(last) + 1);
    EXPECT_EQ(vxtest::frame_hashes(out), want);
    EXPECT_EQ(vxcli::probe_warnings(out), "");
  }
}

// A stream that starts in the middle of a GOP, without parameter sets: the export begins at
// the first IDR picture that has them and counts what it left out.
TEST_F(CliExport, FramesBeforeTheFirstParameterSetsAreDroppedAndCounted) {
  const std::vector<vxtest::Bytes> tail(media->units.begin() + 7, media->units.end());
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < tail.size(); ++i) ticks.push_back(static_cast<int64_t>(i) * 3600);
  const vxcli::TimedStream s = vxcli::build_timed_stream(tail, ticks, 1000);
  const std::string in = vxtest::temp_path("late-sps.stream");
  vxtest::write_file(in, s.bytes);
  const std::string out = vxtest::temp_path("late-sps.mkv");
  const vxcli::Run r = vxavi("export " + quote(in) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("dropped:    18 frames before the first key frame with SPS and PPS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("audio:      none"), std::string::npos) << r.out;
  const std::vector<std::string> want(media->es_hashes.begin() + 25, media->es_hashes.end());
  EXPECT_EQ(vxtest::frame_hashes(out), want);
  const vxcli::ProbedPackets v = vxcli::probe_packets(out, "v");
  ASSERT_FALSE(v.pts.empty());
  EXPECT_EQ(v.pts.front(), 0);
}

// Refusals: a clear message and the exit status of the tool's other commands; nothing is left
// behind or overwritten.
TEST_F(CliExport, BadInputAndOutputsAreRefused) {
  const std::string existing = vxtest::temp_path("existing.mp4");
  vxtest::write_file(existing, {'k', 'e', 'e', 'p'});
  const std::string garbage = vxtest::temp_path("garbage.stream");
  vxtest::write_file(garbage, vxtest::pseudo_random_bytes(5000, 7));
  const std::string no_dir = vxtest::temp_path("no-such-dir") + "/out.mp4";
  const std::string ro_dir = vxtest::temp_path("read-only");
  ::mkdir(ro_dir.c_str(), 0555);
  struct Case {
    std::string args;
    int status;
    std::string message;  // in standard error
  };
  const std::string in = quote(media->stream);
  const Case cases[] = {
      {"export " + in + " " + quote(existing), 1, "exists (use -y"},
      {"export " + in + " " + quote(media->stream), 2, "OUT must end in .mp4 or .mkv"},
      {"export " + quote(garbage) + " " + quote(vxtest::temp_path("garbage.mkv")), 1, "no video frames"},
      {"export " + quote(garbage) + " " + quote(vxtest::temp_path("garbage.mkv")), 1, "not camera records at offset 0"},
      {"export " + in + " " + quote(no_dir), 1, no_dir + "': No such file or directory"},
      {"export " + in + " --audio pcm " + quote(vxtest::temp_path("pcm.mp4")), 2, "MP4"},
      {"export --from 5 --to 2 " + in + " " + quote(vxtest::temp_path("late.mp4")), 2, "--from is after --to"},
      {"export " + quote(vxtest::temp_path("absent.stream")) + " " + quote(vxtest::temp_path("a.mkv")), 1, "cannot open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(vxtest::read_file(existing), (vxtest::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(vxtest::file_exists(vxtest::temp_path("garbage.mkv")));
  if (::geteuid() != 0) {
    const vxcli::Run r = vxavi("export " + in + " " + quote(ro_dir + "/out.mp4"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
  // -y replaces; a truncated stream exports what is whole and says what is not.
  vxtest::Bytes cut = media->timed.bytes;
  cut.resize(cut.size() - 100);
  const std::string truncated = vxtest::temp_path("truncated.stream");
  vxtest::write_file(truncated, cut);
  const vxcli::Run r = vxavi("export -y " + quote(truncated) + " " + quote(existing));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("form no complete record"), std::string::npos) << r.err;
  EXPECT_EQ(vxcli::probe_packets(existing, "v").pts.size(), kFrames - 1);
}

}  // namespace

namespace {

// Live: the stream's first three frames (fewer bytes than the output buffer holds, and less than a
// GOP) go into `export - -`, then the writer holds the pipe open until the first frame's bytes
// have come out of export: it waits on that event (a FIFO that the reader of export's output
// opens), not on a clock, so a loaded machine only makes it slower. Were a frame held back until
// the input ends, the pipeline would never finish. The whole output then decodes to the
// elementary stream's frames. (A decoder in the pipeline is no fit signal: how many packets
// ffmpeg reads before its first picture depends on how its reads meet the writes, and one run in
// four waited for more than three frames on a loaded machine.)
TEST_F(CliExport, StandardOutputGivesFramesWhileTheInputIsOpen) {
  const std::string dir = vxtest::temp_path("live");
  ASSERT_EQ(vxtest::run_command("mkdir -p " + quote(dir) + " && rm -f " + quote(dir + "/first-frame") + " && mkfifo " +
                                quote(dir + "/first-frame")),
            0);
  const vxtest::Bytes &bytes = media->timed.bytes;
  const size_t half = media->timed.video_offsets[3];
  vxtest::write_file(dir + "/part1", vxtest::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half)));
  vxtest::write_file(dir + "/part2", vxtest::Bytes(bytes.begin() + static_cast<long>(half), bytes.end()));
  // The end of the first frame's payload: inside its slice, which every container keeps whole.
  const size_t first = media->timed.video_offsets[0];
  const size_t payload_end = first + 28 + vxtest::le32(bytes, first + 24);
  ASSERT_GE(payload_end, first + 28 + 48);
  std::string needle;
  for (size_t i = payload_end - 48; i < payload_end; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    needle += hex;
  }
  const std::string script =
      "cd " + quote(dir) +
      " && ( cat part1; read state < first-frame; echo \"$state\" > input-state; cat part2 )"
      " | '" VXAVI_PATH "' export -q - -"
      " | python3 '" VX_CLI_TESTS_DIR "/pass_and_tell.py' first-frame " + needle + " > live.mkv";
  std::string out, err;
  ASSERT_EQ(vxtest::run_command("sh -c " + quote(script), &out, &err), 0) << err;
  const std::vector<uint8_t> state = vxtest::read_file(dir + "/input-state");
  EXPECT_EQ(std::string(state.begin(), state.end()), "open\n");
  std::string md5;
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(dir + "/live.mkv") +
                                    " -map 0:v -fps_mode passthrough -f framemd5 -",
                                &md5, &err),
            0)
      << err;
  EXPECT_EQ(vxtest::framemd5_hashes(md5), media->es_hashes);
}

}  // namespace

namespace {

// The MP4's top-level boxes in order.
std::vector<std::string> top_level_boxes(const std::string &path) {
  const vxtest::Bytes b = vxtest::read_file(path);
  std::vector<std::string> boxes;
  for (size_t p = 0; p + 8 <= b.size();) {
    uint64_t size = uint64_t{b[p]} << 24 | uint64_t{b[p + 1]} << 16 | uint64_t{b[p + 2]} << 8 | b[p + 3];
    boxes.emplace_back(b.begin() + static_cast<long>(p) + 4, b.begin() + static_cast<long>(p) + 8);
    if (size == 1 && p + 16 <= b.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | b[p + 8 + static_cast<size_t>(i)];
    }
    if (size < 8) break;
    p += size;
  }
  return boxes;
}

// moov before mdat, so that playback starts before the file is all there: written into room
// kept for it when the input is a file, moved to the front when it came through a pipe.
TEST_F(CliExport, Mp4IndexComesBeforeTheMedia) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    const std::string out = vxtest::temp_path(pipe ? "piped.mp4" : "filed.mp4");
    const std::string command = pipe ? "cat " + quote(media->stream) + " | '" VXAVI_PATH "' export -q - " + quote(out)
                                     : "'" VXAVI_PATH "' export -q " + quote(media->stream) + " " + quote(out);
    std::string o, e;
    ASSERT_EQ(vxtest::run_command(command, &o, &e), 0) << e;
    const std::vector<std::string> boxes = top_level_boxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
    EXPECT_EQ(vxcli::probe_packets(out, "v").pts.size(), kFrames);
    EXPECT_EQ(vxcli::probe_warnings(out), "");
  }
}

}  // namespace
