// record --fill-gaps: a camera that drops frames still gives an AVI whose video keeps step with
// its audio; --no-fill-gaps gives the library's plain recording.
#include <gtest/gtest.h>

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

constexpr int kSlots = 1000;        // 40 s at 25 frames per second
constexpr int kDropUntil = 750;     // frames are dropped in the first 30 s ...
constexpr int kBurstEvery = 30;     // ... three at a time out of every 30 (10 %)
constexpr int kBurst = 3;

struct GapMedia {
  std::vector<int> slots;  // the slot of each frame the camera sent
  std::string stream;
  std::string filled;      // record (gap filling on by default)
  std::string plain;       // record --no-fill-gaps
  std::string summary;     // record's summary of the filled one
  std::vector<vxtest::Bytes> units;
};

class CliFillGaps : public vxcli::SharedMediaTest<GapMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    auto m = std::make_unique<GapMedia>();
    for (int s = 0; s < kSlots; ++s)
      if (s >= kDropUntil || s % kBurstEvery < kBurstEvery - kBurst) m->slots.push_back(s);
    const std::string es = vxtest::temp_path("gaps.h264");
    ASSERT_TRUE(vxtest::make_h264_stream(es, static_cast<int>(m->slots.size()), 160, 120));
    const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
    ASSERT_EQ(units.size(), m->slots.size());
    m->units = units;
    std::vector<int64_t> ticks;
    for (int s : m->slots) ticks.push_back(int64_t{s} * 3600);
    vxcli::AudioTrackSpec audio;  // the microphone keeps going: 40 ms packets throughout
    audio.step = 3600;
    audio.payloads = vxcli::alaw_payloads(kSlots);
    ASSERT_EQ(audio.payloads.size(), static_cast<size_t>(kSlots));
    m->stream = vxtest::temp_path("gaps.stream");
    vxtest::write_file(m->stream, vxcli::build_timed_stream(units, ticks, 123456, &audio).bytes);
    m->filled = vxtest::temp_path("filled.avi");
    m->plain = vxtest::temp_path("plain.avi");
    const vxcli::Run a = vxavi("record " + quote(m->stream) + " " + quote(m->filled));
    ASSERT_EQ(a.status, 0) << a.err;
    m->summary = a.out;
    const vxcli::Run b = vxavi("record -q --no-fill-gaps " + quote(m->stream) + " " + quote(m->plain));
    ASSERT_EQ(b.status, 0) << b.err;
    media = std::move(m);
  }
};

// The presentation times (seconds) of the decoded video frames, from ffmpeg's framemd5 lines.
std::vector<double> decoded_frame_times(const std::string &path) {
  std::string out, err;
  vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:v -fps_mode passthrough -f framemd5 -",
                      &out, &err);
  std::vector<double> times;
  int num = 1, den = 1;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("#tb 0:", 0) == 0) std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den);
    if (line.empty() || line[0] == '#') continue;
    long long dts = 0, pts = 0;
    if (std::sscanf(line.c_str(), "%*d, %lld, %lld", &dts, &pts) == 2) times.push_back(static_cast<double>(pts) * num / den);
  }
  return times;
}

long audio_samples(const std::string &path) {
  std::string out, err;
  vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a -f s16le -", &out, &err);
  return static_cast<long>(out.size() / 2);
}

// How far the video is from the audio at each whole second: the frame on screen at that second
// (the last one taken at or before it) against the time the audio has reached there, which is
// its capture time, as the audio runs without a break from the first stamp.
double worst_offset(const std::string &path) {
  const std::vector<int> &slots = CliFillGaps::media->slots;
  const std::vector<double> shown = decoded_frame_times(path);
  EXPECT_EQ(shown.size(), slots.size());
  double worst = 0;
  for (int second = 1; second < kSlots / 25; ++second) {
    size_t k = 0;
    while (k + 1 < slots.size() && slots[k + 1] <= second * 25) ++k;
    if (k >= shown.size()) break;
    const double taken = slots[k] / 25.0;
    worst = std::max(worst, std::fabs(shown[k] - taken));
  }
  return worst;
}

TEST_F(CliFillGaps, VideoStaysWithinAFrameOfTheAudio) {
  EXPECT_LE(worst_offset(media->filled), 1.0 / 25 + 1e-6);
  // Without empty frames the file's one rate is the average (23.1 fps), and the 75 frames dropped
  // early put the video 0.8 s away from the audio by the 30th second.
  EXPECT_GT(worst_offset(media->plain), 0.5);
  EXPECT_EQ(audio_samples(media->filled), kSlots * 320L);
  EXPECT_NE(media->summary.find("gaps:       25 filled with 75 empty frames"), std::string::npos) << media->summary;
  EXPECT_NE(media->summary.find("1000 frames of H.264, 39.960 s from first to last, 25.000 fps measured"), std::string::npos)
      << media->summary;
}

// The empty frames sit in the slots the camera skipped: every video chunk of the file is the
// next slot, empty exactly where no frame was sent; the index agrees.
TEST_F(CliFillGaps, EmptyFramesFillTheMissingSlots) {
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(media->filled));
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  std::vector<bool> sent(kSlots, false);
  for (int s : media->slots) sent[static_cast<size_t>(s)] = true;
  std::vector<bool> empty;
  for (const vxtest::Chunk &c : avi.movi)
    if (c.tag == "00db") empty.push_back(c.size == 0);
  ASSERT_EQ(empty.size(), static_cast<size_t>(kSlots));
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(empty[static_cast<size_t>(s)], !sent[static_cast<size_t>(s)]) << "slot " << s;
  // An empty frame is no key frame: its index entry has flag 0, and decoders take the file
  // without a word.
  size_t slot = 0, empty_keys = 0, empty_entries = 0;
  for (const vxtest::IndexEntry &e : avi.index) {
    if (e.tag != "00db") continue;
    if (slot < static_cast<size_t>(kSlots) && !sent[slot]) {
      ++empty_entries;
      EXPECT_EQ(e.size, 0u) << "slot " << slot;
      if (e.flags != 0) ++empty_keys;
    }
    ++slot;
  }
  EXPECT_EQ(slot, static_cast<size_t>(kSlots));
  EXPECT_EQ(empty_entries, static_cast<size_t>(kSlots) - media->slots.size());
  EXPECT_EQ(empty_keys, 0u);
  EXPECT_EQ(vxcli::probe_warnings(media->filled), "");
  // The file's one rate is the camera's: 25 frames per second in the main header.
  const uint32_t usec_per_frame = vxtest::le32(avi.bytes, 32);
  EXPECT_EQ(usec_per_frame, 40000u);
}

// --no-fill-gaps is the library's own recording of the stream, byte for byte; and a stream
// without gaps is recorded alike either way.
TEST_F(CliFillGaps, NoFillGapsIsThePlainRecording) {
#ifdef VX_RECORD_FILE_PATH
  const std::string library = vxtest::temp_path("library.avi");
  ASSERT_EQ(vxtest::run_command("'" VX_RECORD_FILE_PATH "' " + quote(media->stream) + " " + quote(library)), 0);
  EXPECT_TRUE(vxtest::read_file(media->plain) == vxtest::read_file(library));
#endif
  const std::string a = vxtest::temp_path("sample-filled.avi"), b = vxtest::temp_path("sample-plain.avi");
  ASSERT_EQ(vxavi("record " + quote(vxcli::sample_stream()) + " " + quote(a)).status, 0);
  ASSERT_EQ(vxavi("record --no-fill-gaps " + quote(vxcli::sample_stream()) + " " + quote(b)).status, 0);
  EXPECT_TRUE(vxtest::read_file(a) == vxtest::read_file(b));
  EXPECT_NE(vxtest::read_file(media->plain), vxtest::read_file(media->filled));
}

// n frames' ticks from 0: the intervals `steps` over and over, but `odd` after frame `at`.
std::vector<int64_t> ticks_with_one_odd_step(size_t n, const std::vector<int64_t> &steps, size_t at, int64_t odd) {
  std::vector<int64_t> ticks;
  int64_t t = 0;
  for (size_t i = 0; i < n; ++i) {
    ticks.push_back(t);
    t += i == at ? odd : steps[i % steps.size()];
  }
  return ticks;
}

// Where the line between jitter and a missing frame lies: an interval of 1.5 x the usual one or
// more is a gap, its missing slots are the usual intervals that fit in it (rounded), and the
// usual interval is the median, so a camera's irregular rate is not taken for gaps.
TEST_F(CliFillGaps, GapsStartAtOneAndAHalfIntervals) {
  struct Case {
    const char *what;
    std::vector<int64_t> steps;  // the intervals, repeated over 40 frames
    int64_t odd_step;            // one interval at frame 20 instead
    const char *summary;
  };
  const Case cases[] = {
      {"1.4 x is jitter", {3600}, 5040, "gaps:       0 filled with 0 empty frames"},
      {"1.5 x is a frame missing", {3600}, 5400, "gaps:       1 filled with 1 empty frames"},
      {"2.6 x is two", {3600}, 9360, "gaps:       1 filled with 2 empty frames"},
      {"two intervals in three at 1.6 x are the usual one", {5760, 5760, 3600}, 5760,
       "gaps:       0 filled with 0 empty frames"},
      {"one in three at 1.6 x: each is a frame missing, from the first frames on", {3600, 3600, 5760}, 3600,
       "gaps:       12 filled with 12 empty frames"},
      {"a stamp back is no gap", {3600}, -3600, "gaps:       0 filled with 0 empty frames"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> ticks = ticks_with_one_odd_step(40, c.steps, 20, c.odd_step);
    const std::string stream = vxtest::temp_path("edge.stream");
    vxtest::write_file(stream, vxcli::build_timed_stream(media->units, ticks, 777).bytes);
    const vxcli::Run r = vxavi("record -y " + quote(stream) + " " + quote(vxtest::temp_path("edge.avi")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
  }
}

// Lines "- at_s=... frame=F missing=M" of inspect's gap list, as (frame, missing) pairs.
std::vector<std::pair<int, int>> inspect_gaps(const std::string &report) {
  std::vector<std::pair<int, int>> gaps;
  const size_t begin = report.find("  gaps:"), end = report.find("  missing_frames:");
  if (begin == std::string::npos || end == std::string::npos) return gaps;
  std::istringstream lines(report.substr(begin, end - begin));
  std::string line;
  while (std::getline(lines, line)) {
    int frame = 0, missing = 0;
    const size_t f = line.find("frame="), m = line.find("missing=");
    if (f == std::string::npos || m == std::string::npos) continue;
    std::sscanf(line.c_str() + f, "frame=%d", &frame);
    std::sscanf(line.c_str() + m, "missing=%d", &missing);
    gaps.emplace_back(frame, missing);
  }
  return gaps;
}

// Drops among the first 8 intervals, before the usual interval is known, are filled as well as
// later ones: every frame sent is in its own slot of the file (so within a frame of its stamp
// when decoded), and record, export and inspect name the same gaps.
TEST_F(CliFillGaps, DropsAmongTheFirstFramesAreFilledAndAllCommandsAgree) {
  const std::vector<int> dropped = {1, 4, 5, 7, 60, 61, 62, 150};
  std::vector<int> slots;
  for (int s = 0; s < 200; ++s)
    if (std::find(dropped.begin(), dropped.end(), s) == dropped.end()) slots.push_back(s);
  std::vector<int64_t> ticks;
  for (const int s : slots) ticks.push_back(int64_t{s} * 3600);
  vxcli::AudioTrackSpec audio;
  audio.step = 3600;
  audio.payloads = vxcli::alaw_payloads(200);
  const std::string stream = vxtest::temp_path("early.stream");
  const std::vector<vxtest::Bytes> units(media->units.begin(), media->units.begin() + static_cast<long>(slots.size()));
  vxtest::write_file(stream, vxcli::build_timed_stream(units, ticks, 4000, &audio).bytes);

  const std::string avi_path = vxtest::temp_path("early.avi");
  const vxcli::Run rec = vxavi("record " + quote(stream) + " " + quote(avi_path));
  ASSERT_EQ(rec.status, 0) << rec.err;
  EXPECT_NE(rec.out.find("gaps:       5 filled with 8 empty frames"), std::string::npos) << rec.out;
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(avi_path));
  ASSERT_EQ(avi.error, "");
  std::vector<int> real_at;  // the chunk number of each frame sent
  std::vector<std::pair<int, int>> runs;  // (the frame after, empty chunks) of each run of empty ones
  int chunk = 0, empties = 0;
  for (const vxtest::Chunk &c : avi.movi) {
    if (c.tag != "00db") continue;
    if (c.size == 0) {
      ++empties;
    } else {
      if (empties > 0) runs.emplace_back(static_cast<int>(real_at.size()), empties);
      empties = 0;
      real_at.push_back(chunk);
    }
    ++chunk;
  }
  ASSERT_EQ(real_at.size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(real_at[i], slots[i]) << "frame " << i;
  const std::vector<double> shown = decoded_frame_times(avi_path);
  ASSERT_EQ(shown.size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_LE(std::fabs(shown[i] - slots[i] / 25.0), 1.0 / 25 + 1e-6) << "frame " << i;

  const vxcli::Run ins = vxavi("inspect " + quote(stream));
  ASSERT_EQ(ins.status, 0) << ins.err;
  EXPECT_EQ(inspect_gaps(ins.out), runs) << ins.out;
  EXPECT_NE(ins.out.find("missing_frames: 8"), std::string::npos) << ins.out;
  const vxcli::Run exp = vxavi("export " + quote(stream) + " " + quote(vxtest::temp_path("early.mkv")));
  ASSERT_EQ(exp.status, 0) << exp.err;
  EXPECT_NE(exp.out.find("gaps:       5 (8 frame slots missing), the longest 0.160 s at 2.360 s"), std::string::npos)
      << exp.out;
}

// A jump in the stamps longer than any run of missed frames (ten minutes, or more slots than ten
// minutes at 60 fps) is a discontinuity: record warns, fills nothing and keeps recording at the
// camera's rate; inspect lists it. Neither sizes anything by the jump (a stamp 2^31-1 ticks on
// once took record past 8 GB and inspect to an abort).
TEST_F(CliFillGaps, AJumpTooLongForMissedFramesIsADiscontinuity) {
  struct Case {
    const char *what;
    int64_t step;  // between the frames before and after the jump
    int64_t jump;
    int64_t filled;
  };
  const Case cases[] = {
      {"2^31-1 ticks after frames 1 tick apart", 1, 0x7FFFFFFF, -1},
      {"9 minutes at 25 fps are missed frames", 3600, int64_t{9} * 60 * 90000, 13499},
      {"11 minutes at 25 fps are a discontinuity", 3600, int64_t{11} * 60 * 90000, -1},
      {"50,000 slots of a tick are more than 10 minutes at 60 fps", 1, 50001, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> ticks = ticks_with_one_odd_step(21, {c.step}, 9, c.jump);
    const std::vector<vxtest::Bytes> units(media->units.begin(), media->units.begin() + 21);
    const std::string stream = vxtest::temp_path("jump.stream");
    vxtest::write_file(stream, vxcli::build_timed_stream(units, ticks, 1000).bytes);
    const std::string avi_path = vxtest::temp_path("jump.avi");
    const vxcli::Run r = vxavi("record " + quote(stream) + " " + quote(avi_path));
    ASSERT_EQ(r.status, 0) << r.err;
    const int64_t empties = std::max<int64_t>(c.filled, 0);
    EXPECT_NE(r.out.find("gaps:       " + std::string(c.filled > 0 ? "1" : "0") + " filled with " + std::to_string(empties) +
                         " empty frames" + (c.filled < 0 ? "; 1 discontinuity not filled" : "")),
              std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("too long to be missed frames, not filled") != std::string::npos, c.filled < 0) << r.err;
    const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(avi_path));
    ASSERT_EQ(avi.error, "");
    size_t frames = 0;
    for (const vxtest::Chunk &ch : avi.movi) frames += ch.tag == "00db";
    EXPECT_EQ(frames, 21u + static_cast<size_t>(empties));
    // Filled or not, the file's one rate is the camera's: behind a discontinuity the frames
    // follow on at the usual interval.
    if (c.step == 3600) {
      EXPECT_EQ(vxtest::le32(avi.bytes, 32), 40000u);
    }

    const vxcli::Run ins = vxavi("inspect " + quote(stream));
    ASSERT_EQ(ins.status, 0) << ins.err;
    EXPECT_EQ(ins.out.find("  discontinuities:\n    - ") != std::string::npos, c.filled < 0) << ins.out;
    EXPECT_EQ(inspect_gaps(ins.out).size(), c.filled > 0 ? 1u : 0u) << ins.out;
    const std::string commands[] = {"record -y " + quote(stream) + " " + quote(avi_path),
                                    "inspect --svg " + quote(vxtest::temp_path("jump.svg")) + " " + quote(stream)};
    for (const std::string &command : commands) {
      const vxcli::Usage u = vxcli::run_measured(command);
      EXPECT_EQ(u.status, 0) << command;
      EXPECT_GT(u.kib, 0) << command;
      EXPECT_LT(u.kib, 200 * 1024) << command;
    }
  }
}

}  // namespace
