// A recording killed mid-way (kill -9 of vxavi record while its camera still sends): inspect,
// repair and export read it to its last whole chunk, agree on its frames and audio chunks with
// each other and with ffprobe, and each says once that it was not closed and how many frames lie
// after its last header checkpoint. Repair keeps the checkpoint's frame rate when there is no audio
// to measure it by; inspect --svg - writes the timeline to standard output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "cli.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"

using vxcli::quote;
using vxcli::vxavi;
using vxtest::Bytes;

namespace {

// ffprobe's packets per stream type of a file.
std::map<std::string, long> probe_packets(const std::string &path) {
  std::string out, err;
  EXPECT_EQ(vxtest::run_command("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 " +
                                    quote(path),
                                &out, &err),
            0)
      << err;
  std::map<std::string, long> n;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) n[line.substr(0, comma)] = std::stol(line.substr(comma + 1));
  }
  return n;
}

// The video frames behind the header area, walked by the tests' own reader's chunk sizes.
long chunks_in(const Bytes &file, const char *tag) {
  long n = 0;
  for (size_t at = 2048; at + 8 <= file.size();) {
    const uint32_t size = vxtest::le32(file, at + 4);
    if (at + 8 + size > file.size()) break;
    if (vxtest::fourcc(file, at) == tag) ++n;
    at += 8 + size + (size & 1);
  }
  return n;
}

// "not closed: N frames after the last header checkpoint; ..." in a command's messages, once.
long not_closed_frames(const std::string &err) {
  static const std::regex line(
      "vxavi: warning: not closed: ([0-9]+) frames after the last header checkpoint; `vxavi repair` makes a closed copy\n");
  long frames = -1;
  int lines = 0;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it, ++lines) frames = std::stol((*it)[1]);
  EXPECT_EQ(lines, 1) << err;
  return frames;
}

// kill -9 of vxavi record on a pipe once the file holds `frames` frames and the camera has sent
// more; the file as it is left.
std::string killed_recording(const std::string &name, const Bytes &stream, long frames, const std::vector<std::string> &options = {}) {
  const std::string avi = vxtest::temp_path(name);
  std::vector<std::string> args{"record", "-q", "--no-fill-gaps"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-", avi});
  const vxcli::Piped rec = vxcli::start_piped(args, "/dev/null", "/dev/null");
  EXPECT_GT(rec.pid, 0);
  if (rec.pid <= 0) return avi;
  EXPECT_EQ(write(rec.pipe_in, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  EXPECT_TRUE(vxcli::wait_for(rec.pid, [&] { return chunks_in(vxtest::read_file(avi), "00db") >= frames; }));
  kill(rec.pid, SIGKILL);
  int status = 0;
  waitpid(rec.pid, &status, 0);
  close(rec.pipe_in);
  return avi;
}

// A camera's stream: frames of 40 or 33.3 ms, an A-law packet before each when audio is wanted.
Bytes camera(int frames, uint32_t interval, bool audio) {
  Bytes s = vxtest::marker_record();
  for (int i = 0; i < frames; ++i) {
    if (audio) vxtest::append(s, vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, 100 + i)));
    vxtest::append(s, vxtest::video_packet(interval * i, vxtest::pseudo_random_bytes(300 + i % 50, i)));
  }
  return s;
}

}  // namespace

TEST(CliUnclosed, InspectRepairAndExportAgreeWithFfprobeAndSaySo) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const Bytes sample_bytes = vxtest::read_file(vxcli::sample_stream());
  const std::string avi = killed_recording("killed.avi", sample_bytes, 60);
  const Bytes file = vxtest::read_file(avi);
  const long frames = chunks_in(file, "00db"), audio = chunks_in(file, "01wb");
  ASSERT_GE(frames, 60);
  // The checkpoint header tells fewer frames than the file holds: a reader of the header alone
  // stops short.
  const vxtest::Checkpoint checkpoint = vxtest::read_checkpoint(file);
  ASSERT_EQ(checkpoint.error, "");
  ASSERT_LT(static_cast<long>(checkpoint.frames), frames);
  const long after = frames - static_cast<long>(checkpoint.frames);

  const std::map<std::string, long> probed = probe_packets(avi);
  EXPECT_EQ(probed.at("video"), frames);
  EXPECT_EQ(probed.at("audio"), audio);

  const vxcli::Run inspect = vxavi("inspect " + quote(avi));
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("\nvideo:\n  frames: " + std::to_string(frames) + "\n"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("\naudio:\n  chunks: " + std::to_string(audio) + "\n"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("\nclosed: false\n"), std::string::npos);
  EXPECT_EQ(not_closed_frames(inspect.err), after);

  const std::string fixed = vxtest::temp_path("killed-fixed.avi");
  const vxcli::Run repair = vxavi("repair " + quote(avi) + " " + quote(fixed));
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("(checkpoint header)"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("recovered:  " + std::to_string(frames) + " video frames"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find(", " + std::to_string(audio) + " audio chunks"), std::string::npos) << repair.out;
  EXPECT_EQ(not_closed_frames(repair.err), after);
  const std::map<std::string, long> repaired = probe_packets(fixed);
  EXPECT_EQ(repaired.at("video"), frames);
  EXPECT_EQ(repaired.at("audio"), audio);
  // The closed copy is closed: nothing to say of it.
  const vxcli::Run again = vxavi("inspect " + quote(fixed));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("not closed"), std::string::npos) << again.err;

  const std::string mkv = vxtest::temp_path("killed.mkv");
  const vxcli::Run exported = vxavi("export " + quote(avi) + " " + quote(mkv));
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(not_closed_frames(exported.err), after);
  EXPECT_EQ(vxcli::probe_frames(mkv, "v"), frames);
  EXPECT_NE(exported.out.find("video:      " + std::to_string(frames) + " frames"), std::string::npos) << exported.out;
  EXPECT_NE(exported.out.find("16-bit PCM chunks (" + std::to_string(audio) + " packets)"), std::string::npos) << exported.out;
}

// Without audio to measure the rate by, repair keeps the rate the checkpoint header measured from
// the camera's stamps (33,333 us per frame here), not the recording's default of 25.
TEST(CliUnclosed, RepairWithoutAudioKeepsTheCheckpointRate) {
  const Bytes stream = camera(120, 3000, false);
  const std::string avi = killed_recording("killed30.avi", stream, 80);
  const vxtest::Checkpoint checkpoint = vxtest::read_checkpoint(vxtest::read_file(avi));
  ASSERT_EQ(checkpoint.error, "");
  const std::string fixed = vxtest::temp_path("killed30-fixed.avi");
  const vxcli::Run repair = vxavi("repair " + quote(avi) + " " + quote(fixed));
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("frame rate: 30.0003 fps, from the checkpoint header: 33333 us per frame"), std::string::npos)
      << repair.out;
  // The closed copy's main header: dwMicroSecPerFrame.
  const vxtest::AviFile closed = vxtest::parse_avi(vxtest::read_file(fixed));
  ASSERT_EQ(closed.error, "");
  EXPECT_EQ(vxtest::le32(closed.bytes, 32), 33333u);
}

TEST(CliUnclosed, InspectSvgToStandardOutput) {
  const vxcli::Run r = vxavi("inspect --svg - " + quote(vxcli::sample_stream()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("</svg>\n"), std::string::npos);
  // The report goes to standard error then, and no file named "-" is made.
  EXPECT_NE(r.err.find("type: camera stream"), std::string::npos) << r.err;
  EXPECT_FALSE(vxtest::file_exists("-"));
}
