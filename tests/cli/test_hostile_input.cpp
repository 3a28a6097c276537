// Hostile input costs what honest input costs: streams whose headers claim what they do not hold,
// runs of marker records, frames beyond the longest record, a pipe of such streams, damaged
// recordings for repair, and an output whose folder goes away. Each gives the frames it holds,
// the exit status a user should see and a message, within bounded memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

namespace fs = std::filesystem;
using vxtest::Bytes;

constexpr int kFrames = 100;

struct HostileMedia {
  std::vector<Bytes> units;  // kFrames H.264 access units, 160 x 120
  std::vector<Bytes> audio;  // kFrames A-law payloads of 40 ms
};

class CliHostile : public vxcli::SharedMediaTest<HostileMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    auto m = std::make_unique<HostileMedia>();
    const std::string es = vxtest::temp_path("hostile.h264");
    ASSERT_TRUE(vxtest::make_h264_stream(es, kFrames, 160, 120));
    m->units = vxtest::split_access_units(vxtest::read_file(es));
    ASSERT_EQ(m->units.size(), static_cast<size_t>(kFrames));
    const std::string alaw = vxtest::temp_path("hostile.alaw");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=8000:d=4 -c:a pcm_alaw -f alaw " +
                                  quote(alaw)),
              0);
    const Bytes all = vxtest::read_file(alaw);
    for (size_t p = 0; p + 320 <= all.size() && m->audio.size() < kFrames; p += 320)
      m->audio.emplace_back(all.begin() + static_cast<long>(p), all.begin() + static_cast<long>(p) + 320);
    ASSERT_EQ(m->audio.size(), static_cast<size_t>(kFrames));
    media = std::move(m);
  }

  // Frames first to last (25 per second), each after a marker and followed by its audio packet,
  // with what `junk_before` gives put in front of frame i.
  static Bytes stream(int first, int last, const std::function<Bytes(int)> &junk_before = nullptr,
                      size_t padding = 0) {
    Bytes s;
    for (int i = first; i < last; ++i) {
      if (junk_before) vxtest::append(s, junk_before(i));
      vxtest::append(s, vxtest::marker_record(false));
      Bytes unit = media->units[static_cast<size_t>(i)];
      unit.resize(unit.size() + padding, 0);  // trailing zero bytes: the same picture
      vxtest::append(s, vxtest::video_packet(static_cast<uint32_t>(3600 * i), unit));
      vxtest::append(s, vxtest::packet(vxtest::kKindAudio, 1, static_cast<uint32_t>(3600 * i), media->audio[static_cast<size_t>(i)]));
    }
    return s;
  }
};

size_t video_chunks_in(const std::string &avi_path) {
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(avi_path));
  EXPECT_EQ(avi.error, "") << avi_path;
  size_t n = 0;
  for (const vxtest::Chunk &c : avi.movi) n += c.tag == "00db";
  return n;
}

size_t frames_said(const std::string &summary) {
  const auto at = summary.find("video:      ");
  return at == std::string::npos ? 0 : std::stoul(summary.substr(at + 12));
}

// A packet header that claims 2^31-1 bytes (10 KB of frames around it once took record, export
// and inspect to a stop there), one that claims a byte beyond the longest record, and a 3 MiB
// frame: each is bytes that are no record, looked past to the frames behind it by every command.
TEST_F(CliHostile, ClaimsBeyondTheLongestRecordAreLookedPastByEveryCommand) {
  const uint32_t longest = (2u << 20) - 28;
  struct Case {
    const char *what;
    Bytes junk;
  };
  Bytes three_mib_frame = media->units[0];
  three_mib_frame.resize(3u << 20, 0);
  const Case cases[] = {
      {"a header claiming 2^31-1 bytes", vxtest::packet(vxtest::kKindVideo, 0, 0, {}, 0x7FFFFFFF)},
      {"a header claiming the longest record and a byte", vxtest::packet(vxtest::kKindVideo, 0, 0, {}, longest + 1)},
      {"a frame of 3 MiB", vxtest::packet(vxtest::kKindVideo, 0, 3600 * 49 + 1800, three_mib_frame)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Frames 0 to 49, the junk, then frames 50 to 99.
    Bytes s = stream(0, 50);
    const size_t at = s.size();
    vxtest::append(s, c.junk);
    vxtest::append(s, stream(50, kFrames));
    const std::string in = vxtest::temp_path("claim.stream");
    vxtest::write_file(in, s);
    const std::string skipped = "skipped " + std::to_string(c.junk.size()) + " bytes that are not camera records at offset " +
                                std::to_string(at);
    const size_t real = kFrames;
    for (const char *options : {"", "--no-fill-gaps"}) {
      SCOPED_TRACE(options);
      const std::string out = vxtest::temp_path("claim.avi");
      const vxcli::Run r = vxavi(std::string("record -y ") + options + " " + quote(in) + " " + quote(out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(skipped), std::string::npos) << r.err;
      const size_t in_file = video_chunks_in(out);
      EXPECT_EQ(in_file, real);
      EXPECT_EQ(frames_said(r.out), in_file) << r.out;
      EXPECT_EQ(vxcli::probe_frames(out, "v:0"), static_cast<long>(in_file));
    }
    const std::string mkv = vxtest::temp_path("claim.mkv");
    const vxcli::Run e = vxavi("export -y " + quote(in) + " " + quote(mkv));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.err.find(skipped), std::string::npos) << e.err;
    EXPECT_EQ(vxcli::probe_frames(mkv, "v:0"), static_cast<long>(real));
    const vxcli::Run i = vxavi("inspect --json " + quote(in));
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("\"frames\": " + std::to_string(real) + ","), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("\"bytes\": " + std::to_string(c.junk.size()) + ","), std::string::npos) << i.out;
    for (const std::string &command : {"record -y " + quote(in) + " " + quote(vxtest::temp_path("m.avi")),
                                       "export -y " + quote(in) + " " + quote(mkv), "inspect " + quote(in)}) {
      const vxcli::Usage u = vxcli::run_measured(command);
      EXPECT_EQ(u.status, 0) << command;
      // The claim is 2 GiB: a tool that believed it would need that much. What the tools need for
    // 60 MB of input sits near 200 MiB under AddressSanitizer (its quarantine keeps freed memory),
    // so the bound stands well clear of both.
    EXPECT_LT(u.kib, 640 * 1024) << command;
    }
  }
}

// The library's plain recording (--no-fill-gaps) gets the stream's bytes as they came, minus those
// that are no record: in pieces of any size, the file is byte for byte the clean stream's.
TEST_F(CliHostile, PlainRecordingPastJunkIsTheCleanStreamsFile) {
  const Bytes clean = stream(0, 30);
  const std::string clean_path = vxtest::temp_path("clean.stream");
  vxtest::write_file(clean_path, clean);
  const std::string want_path = vxtest::temp_path("clean.avi");
  ASSERT_EQ(vxavi("record -q --no-fill-gaps " + quote(clean_path) + " " + quote(want_path)).status, 0);
  const Bytes want = vxtest::read_file(want_path);
  // Junk of each kind in front of frames 5, 10, 15 and 20: a claim of 2^31-1 bytes, a start code
  // of no record, a packet start code cut to 27 bytes, and three bytes of a start code.
  Bytes cut_header = vxtest::packet(vxtest::kKindVideo, 0, 0, {}, 0x7FFFFFFF);
  cut_header.resize(27);
  const Bytes junks[] = {vxtest::packet(vxtest::kKindVideo, 0, 0, Bytes(40, 0x11), 0x7FFFFFFF),
                         Bytes{0x00, 0x00, 0x01, 0xB5, 1, 2, 3}, cut_header, Bytes{0x00, 0x00, 0x01}};
  Bytes junky;
  for (int i = 0; i < 30; ++i) {
    if (i % 5 == 0 && i > 0 && i <= 20) vxtest::append(junky, junks[i / 5 - 1]);
    const Bytes one = stream(i, i + 1);
    vxtest::append(junky, one);
  }
  const std::string in = vxtest::temp_path("junky.stream");
  vxtest::write_file(in, junky);
  for (const char *piece : {"1", "7", "27", "28", "65536"}) {
    SCOPED_TRACE(std::string("pieces of ") + piece);
    const std::string out = vxtest::temp_path("junky.avi");
    const vxcli::Run r = vxavi(std::string("record --no-fill-gaps --piece-size ") + piece + " " + quote(in) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(vxtest::read_file(out) == want);
    EXPECT_EQ(r.err.find("BUFFER OVERRUN"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped 68 bytes"), std::string::npos) << r.err;
  }
}

// From a pipe, a claim of 2^31-1 bytes at the front holds nothing back: every frame of some
// 60 MB behind it is recorded (once 25 of 7,805 frames, and 529 MB resident for 300 MB in).
TEST_F(CliHostile, AClaimAtTheFrontOfAPipeHoldsNothingBack) {
  Bytes s = vxtest::packet(vxtest::kKindVideo, 0, 0, {}, 0x7FFFFFFF);
  vxtest::append(s, stream(0, kFrames, nullptr, 150000));
  const size_t one_pass = s.size();
  const std::string in = vxtest::temp_path("pipe.stream");
  {
    Bytes all;
    for (int k = 0; k < 4; ++k) vxtest::append(all, s);  // the stamps start again: 4 runs of 100 frames
    vxtest::write_file(in, all);
  }
  const std::string out = vxtest::temp_path("pipe.avi");
  const vxcli::Run r = vxavi("record -y --no-fill-gaps - " + quote(out) + " < " + quote(in));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(video_chunks_in(out), 4u * kFrames);
  EXPECT_EQ(frames_said(r.out), 4u * kFrames) << r.out;
  EXPECT_NE(r.err.find("skipped 28 bytes that are not camera records at offset " + std::to_string(one_pass)),
            std::string::npos) << r.err;
  for (const std::string &command : {"record -y - " + quote(out) + " < " + quote(in),
                                     "export -y - " + quote(vxtest::temp_path("pipe.mkv")) + " < " + quote(in)}) {
    const vxcli::Usage u = vxcli::run_measured(command);
    EXPECT_EQ(u.status, 0) << command;
    // The claim is 2 GiB: a tool that believed it would need that much. What the tools need for
    // 60 MB of input sits near 200 MiB under AddressSanitizer (its quarantine keeps freed memory),
    // so the bound stands well clear of both.
    EXPECT_LT(u.kib, 640 * 1024) << command;
  }
}

// A million marker records (19 MB) in front of 50 frames: the summary counts what the file
// holds. Recording by whole packets keeps every frame; the library's plain recording
// (--no-fill-gaps) may lose them to its buffer, and a file left with nothing is the failure the
// README promises, never a success that names 50 frames.
TEST_F(CliHostile, TheSummaryCountsTheFileAfterAMillionMarkers) {
  Bytes s;
  const Bytes marker = vxtest::marker_record(true);
  s.reserve(19000000 + 200000);
  for (int i = 0; i < 1000000; ++i) vxtest::append(s, marker);
  vxtest::append(s, stream(0, 50));
  const std::string in = vxtest::temp_path("markers.stream");
  vxtest::write_file(in, s);
  const std::string out = vxtest::temp_path("markers.avi");
  const vxcli::Run r = vxavi("record -y " + quote(in) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(video_chunks_in(out), 50u);
  EXPECT_EQ(frames_said(r.out), 50u) << r.out;

  const vxcli::Run plain = vxavi("record -y --no-fill-gaps " + quote(in) + " " + quote(out));
  if (plain.status == 0) {
    EXPECT_EQ(frames_said(plain.out), video_chunks_in(out)) << plain.out;
  } else {
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("vxavi: error: none of the 50 video frames and 50 audio packets of " + in + " reached the file"),
              std::string::npos) << plain.err;
    EXPECT_FALSE(vxtest::file_exists(out));
  }
  const vxcli::Usage u = vxcli::run_measured("record -y " + quote(in) + " " + quote(out));
  EXPECT_EQ(u.status, 0);
  EXPECT_LT(u.kib, 200 * 1024);
}

// A recording whose folder is removed while it records is lost: an error and exit status 1, not
// a summary that names the file.
TEST_F(CliHostile, AnOutputWhoseFolderIsRemovedIsAnError) {
  const std::string dir = vxtest::temp_path("going");
  fs::create_directory(dir);
  const std::string out = dir + "/rec.avi";
  const std::string err_path = vxtest::temp_path("going.err");
  const vxcli::Piped rec = vxcli::start_piped({"record", "-q", "-", out}, "", err_path);
  ASSERT_GT(rec.pid, 0);
  // The file exists once the recording has begun; only then does its folder go.
  const Bytes s = stream(0, kFrames);
  const size_t half = s.size() / 2;
  ASSERT_EQ(write(rec.pipe_in, s.data(), half), static_cast<ssize_t>(half));
  struct stat st {};
  ASSERT_TRUE(vxcli::wait_for(rec.pid, [&] { return ::stat(out.c_str(), &st) == 0; }));
  fs::remove_all(dir);
  ASSERT_EQ(write(rec.pipe_in, s.data() + half, s.size() - half), static_cast<ssize_t>(s.size() - half));
  close(rec.pipe_in);
  int status = 0;
  ASSERT_EQ(waitpid(rec.pid, &status, 0), rec.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err(reinterpret_cast<const char *>(vxtest::read_file(err_path).data()), vxtest::read_file(err_path).size());
  EXPECT_NE(err.find("vxavi: error: '" + out + "' is gone (its folder was removed"), std::string::npos) << err;
}

// A write that fails late, at close (the index, once every chunk fitted): exit status 1 and the
// writer's message, not a summary.
TEST_F(CliHostile, AWriteThatFailsAtCloseIsAnError) {
  const std::string in = vxtest::temp_path("late.stream");
  vxtest::write_file(in, stream(0, kFrames));
  const std::string whole = vxtest::temp_path("whole.avi");
  ASSERT_EQ(vxavi("record -q " + quote(in) + " " + quote(whole)).status, 0);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(whole));
  ASSERT_TRUE(avi.has_idx1);
  // A file size limit (512-byte blocks) that the chunks fit under and the index does not.
  const size_t movi_end = avi.movi.back().offset + 8 + avi.movi.back().size + (avi.movi.back().size & 1);
  const size_t blocks = (movi_end + avi.index.size() * 8) / 512;
  ASSERT_GT(blocks * 512, movi_end);
  const std::string out = vxtest::temp_path("late.avi");
  vxcli::Run r;
  r.status = vxtest::run_command("sh -c 'ulimit -f " + std::to_string(blocks) + "; trap \"\" XFSZ; exec \"$0\" \"$@\"' '" +
                                     std::string(VXAVI_PATH) + "' record " + quote(in) + " " + quote(out),
                                 &r.out, &r.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vxavi: error: writing '" + out + "' failed: VX_AVI - Error writing index"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("video:"), std::string::npos) << r.out;
}

// repair: a damaged chunk size is looked past to the whole chunks behind it; nothing recovered is
// a failure; no size field makes it allocate beyond the file; the frame rate comes from the
// recorded audio's length.
TEST_F(CliHostile, RepairLooksPastDamageAndFailsWhenNothingIsLeft) {
  // A 30 fps recording (3000 ticks apart) with its audio, killed before close: zero header, no index.
  Bytes s;
  for (int i = 0; i < kFrames; ++i) {
    vxtest::append(s, vxtest::video_packet(static_cast<uint32_t>(3000 * i), media->units[static_cast<size_t>(i)]));
    // 267 A-law bytes (33.4 ms) for each 33.3 ms frame.
    Bytes a(media->audio[static_cast<size_t>(i)].begin(), media->audio[static_cast<size_t>(i)].begin() + 267);
    vxtest::append(s, vxtest::packet(vxtest::kKindAudio, 1, 0, a));
  }
  const std::string finished = vxtest::temp_path("thirty.avi");
  const std::string thirty = vxtest::temp_path("thirty.stream");
  vxtest::write_file(thirty, s);
  ASSERT_EQ(vxavi("record -y --no-fill-gaps " + quote(thirty) + " " + quote(finished)).status, 0);
  Bytes killed = vxtest::read_file(finished);
  const vxtest::AviFile avi = vxtest::parse_avi(killed);
  ASSERT_EQ(avi.error, "");
  killed.resize(avi.movi.back().offset + 8 + avi.movi.back().size + (avi.movi.back().size & 1));
  std::fill(killed.begin(), killed.begin() + 2048, 0);
  std::vector<size_t> video_at;
  for (const vxtest::Chunk &c : avi.movi)
    if (c.tag == "00db") video_at.push_back(c.offset);

  const std::string broken = vxtest::temp_path("broken.avi");
  const std::string fixed = vxtest::temp_path("fixed.avi");
  {
    SCOPED_TRACE("killed, whole: the rate from the audio");
    vxtest::write_file(broken, killed);
    const vxcli::Run r = vxavi("repair -y " + quote(broken) + " " + quote(fixed));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame rate: 30 fps, from the recorded audio"), std::string::npos) << r.out;
    const vxcli::Run f = vxavi("repair -y --fps 12.5 " + quote(broken) + " " + quote(fixed));
    EXPECT_NE(f.out.find("frame rate: 12.5 fps, as given by --fps"), std::string::npos) << f.out;
  }
  {
    SCOPED_TRACE("the size of frame 5 damaged");
    Bytes b = killed;
    b[video_at[4] + 7] = 0x90;
    vxtest::write_file(broken, b);
    const vxcli::Run r = vxavi("repair -y " + quote(broken) + " " + quote(fixed));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("recovered:  99 video frames"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("damaged bytes at offset " + std::to_string(video_at[4])), std::string::npos) << r.err;
    EXPECT_EQ(vxcli::probe_frames(fixed, "v:0"), 99);
  }
  {
    SCOPED_TRACE("the tag of frame 5 damaged, its size reaching into the middle of a later chunk");
    Bytes b = killed;
    b[video_at[4] + 3] = 'c';
    const auto rest = static_cast<uint32_t>(video_at[90] + 11 - video_at[4] - 8);
    for (int k = 0; k < 4; ++k) b[video_at[4] + 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(rest >> (8 * k));
    vxtest::write_file(broken, b);
    const vxcli::Run r = vxavi("repair -y " + quote(broken) + " " + quote(fixed));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("recovered:  99 video frames"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("a zero header and random bytes");
    Bytes b(2048, 0);
    vxtest::append(b, {'0', '0', 'd', 'b'});
    vxtest::append(b, vxtest::pseudo_random_bytes(100000, 3));
    vxtest::write_file(broken, b);
    const vxcli::Run r = vxavi("repair -y " + quote(broken) + " " + quote(fixed));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vxavi: error: nothing recovered from '" + broken + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(vxtest::file_exists(fixed));
  }
  {
    SCOPED_TRACE("a sparse 2.4 GB file with a chunk of 0x90000000 bytes");
    Bytes b(killed.begin(), killed.begin() + static_cast<long>(video_at[10]));
    vxtest::append(b, {'0', '0', 'd', 'b', 0x00, 0x00, 0x00, 0x90});
    vxtest::write_file(broken, b);
    ASSERT_EQ(::truncate(broken.c_str(), 2400000000), 0);
    const std::string command = "repair -y " + quote(broken) + " " + quote(fixed);
    const vxcli::Run r = vxavi(command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("recovered:  10 video frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("truncated or damaged '00db' chunk at offset " + std::to_string(video_at[10])), std::string::npos) << r.out;
    const vxcli::Usage u = vxcli::run_measured(command);
    EXPECT_EQ(u.status, 0);
    EXPECT_LT(u.kib, 200 * 1024);
    fs::remove(broken);
  }
}

}  // namespace
