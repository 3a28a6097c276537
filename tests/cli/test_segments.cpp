// record --segment-time: a recording cut by the wall clock into files named by it, the index of
// them, the rules that remove old ones, and clips exported from them by wall-clock time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli.h"
#include "support/annexb.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::field;
using vxcli::lines_of;
using vxcli::quote;
using vxcli::vxavi;

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 250;  // 10 s at 25 frames per second
constexpr int64_t kTick = 3600;

struct SegmentMedia {
  std::vector<vxtest::Bytes> gop1;  // an IDR picture every second (with SPS and PPS once, as x264 writes them)
  std::vector<vxtest::Bytes> gop4;  // every four seconds
  std::vector<std::string> gop1_hashes;  // the decoded pictures of gop1
  std::vector<vxtest::Bytes> audio;  // 40 ms A-law packets of a tone
};

std::vector<vxtest::Bytes> x264_units(int gop, const std::string &name) {
  const std::string es = vxtest::temp_path(name);
  std::string err;
  const int status = vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " +
                                             std::to_string(kFrames) + " -c:v libx264 -preset ultrafast -bf 0 -g " +
                                             std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
                                             " -sc_threshold 0 -pix_fmt yuv420p -f h264 " + quote(es),
                                         nullptr, &err);
  if (status != 0) return {};
  return vxtest::split_access_units(vxtest::read_file(es));
}

class CliSegments : public vxcli::SharedMediaTest<SegmentMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    // Segment names and index times in UTC, whatever the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    auto m = std::make_unique<SegmentMedia>();
    m->gop1 = x264_units(25, "gop1.h264");
    m->gop4 = x264_units(100, "gop4.h264");
    ASSERT_EQ(m->gop1.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(m->gop4.size(), static_cast<size_t>(kFrames));
    vxtest::Bytes es;
    for (const auto &u : m->gop1) es.insert(es.end(), u.begin(), u.end());
    const std::string es_path = vxtest::temp_path("gop1-all.h264");
    vxtest::write_file(es_path, es);
    m->gop1_hashes = vxtest::frame_hashes(es_path);
    ASSERT_EQ(m->gop1_hashes.size(), static_cast<size_t>(kFrames));
    m->audio = vxcli::alaw_payloads(kFrames);
    ASSERT_EQ(m->audio.size(), static_cast<size_t>(kFrames));
    media = std::move(m);
  }

  // The units at the ticks with audio every 40 ms alongside.
  static vxcli::TimedStream timed(const std::vector<vxtest::Bytes> &units, const std::vector<int64_t> &ticks,
                                  uint32_t first_stamp) {
    vxcli::AudioTrackSpec audio;
    audio.start = ticks.front();
    audio.step = kTick;
    audio.payloads = media->audio;
    audio.payloads.resize(std::min(audio.payloads.size(), units.size()));
    return vxcli::build_timed_stream(units, ticks, first_stamp, &audio);
  }
  // The same in a file; its path.
  static std::string stream_of(const std::vector<vxtest::Bytes> &units, const std::vector<int64_t> &ticks,
                               uint32_t first_stamp, const std::string &name) {
    const std::string path = vxtest::temp_path(name);
    vxtest::write_file(path, timed(units, ticks, first_stamp).bytes);
    return path;
  }
};

std::vector<int64_t> even_ticks(size_t n, int64_t from = 0) {
  std::vector<int64_t> t;
  for (size_t i = 0; i < n; ++i) t.push_back(from + static_cast<int64_t>(i) * kTick);
  return t;
}


// The files below a folder, relative to it, sorted.
std::vector<std::string> files_below(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string fresh_dir(const std::string &name) {
  const std::string dir = vxtest::temp_path(name);
  fs::create_directories(dir);
  return dir;
}

// The run the issue asks for: a 10 s stream, GOP 1 s, cut every 3 s from 10:00:01 on.
TEST_F(CliSegments, TenSecondsInThreeSecondSegmentsByTheWallClock) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 5000, "ten.stream");
  const std::string dir = fresh_dir("ten");
  const std::string index = dir + "/index.jsonl";
  const vxcli::Run r = vxavi("record --segment-time 3 --start-time 2026-12-26T10:00:01Z --index " + quote(index) + " " +
                             quote(stream) + " " + quote(dir + "/%Y-%m-%d/cam-%H%M%S.avi"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> names = {"2026-12-26/cam-100001.avi", "2026-12-26/cam-100003.avi",
                                          "2026-12-26/cam-100006.avi", "2026-12-26/cam-100009.avi"};
  std::vector<std::string> expected = names;
  expected.push_back("index.jsonl");
  EXPECT_EQ(files_below(dir), expected);

  // Each decodes alone without a warning; together they are the stream's pictures.
  std::vector<std::string> hashes;
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(vxcli::probe_warnings(dir + "/" + n), "");
    const auto h = vxtest::frame_hashes(dir + "/" + n);
    hashes.insert(hashes.end(), h.begin(), h.end());
  }
  EXPECT_EQ(hashes, media->gop1_hashes);

  const std::vector<std::string> lines = lines_of(index);
  ASSERT_EQ(lines.size(), 4u);
  const char *starts[] = {"2026-12-26T10:00:01.000+00:00", "2026-12-26T10:00:03.000+00:00",
                          "2026-12-26T10:00:06.000+00:00", "2026-12-26T10:00:09.000+00:00"};
  const char *ends[] = {"2026-12-26T10:00:02.960+00:00", "2026-12-26T10:00:05.960+00:00",
                        "2026-12-26T10:00:08.960+00:00", "2026-12-26T10:00:10.960+00:00"};
  const int frames[] = {50, 75, 75, 50};
  int64_t stamp = 5000;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(field(lines[i], "file"), names[i]);
    EXPECT_EQ(field(lines[i], "start"), starts[i]);
    EXPECT_EQ(field(lines[i], "end"), ends[i]);
    EXPECT_EQ(field(lines[i], "frames"), std::to_string(frames[i]));
    EXPECT_EQ(field(lines[i], "key_frames"), std::to_string(frames[i] / 25));
    EXPECT_EQ(field(lines[i], "audio_seconds"), std::to_string(frames[i] / 25) + ".000");
    EXPECT_EQ(field(lines[i], "bytes"), std::to_string(fs::file_size(dir + "/" + names[i])));
    EXPECT_EQ(field(lines[i], "first_stamp"), std::to_string(stamp));
    stamp += frames[i] * kTick;
    EXPECT_EQ(field(lines[i], "last_stamp"), std::to_string(stamp - kTick));
  }
}

// Where the cuts fall when key frames, stamps or frames do not line up with the boundaries:
// each segment begins at the first key frame at or after a boundary, is named by its first
// frame, and no frame is lost or repeated.
TEST_F(CliSegments, CutsFollowKeyFramesAndStamps) {
  struct Case {
    const char *name;
    bool long_gop;
    size_t skip;               // frames left out at the start (a stream that begins mid-GOP)
    int64_t hole_after;        // frames after this one come 2 s later (< 0: no hole)
    uint32_t first_stamp;
    std::vector<std::string> files;
    std::vector<int> frames;
  };
  const uint32_t near_wrap = 0xFFFFFFFFu - 2 * 90000 + 1;  // the stamps wrap 2 s in
  const std::vector<Case> cases = {
      {"a GOP longer than a segment", true, 0, -1, 0, {"cam-100001", "cam-100005", "cam-100009"}, {100, 100, 50}},
      {"a stream starting mid-GOP", false, 10, -1, 0, {"cam-100001", "cam-100003", "cam-100006", "cam-100009"}, {65, 75, 75, 25}},
      {"a stamp wrap inside a segment", false, 0, -1, near_wrap, {"cam-100001", "cam-100003", "cam-100006", "cam-100009"}, {50, 75, 75, 50}},
      // Frames up to 10:00:02.56, then from 10:00:04.60 to 10:00:12.96: the boundary at :03
      // falls into the hole; the first key frame after it is at :05.
      {"a 2 s hole across a boundary", false, 0, 39, 0, {"cam-100001", "cam-100005", "cam-100006", "cam-100009", "cam-100012"}, {50, 25, 75, 75, 25}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto &all = c.long_gop ? media->gop4 : media->gop1;
    const std::vector<vxtest::Bytes> units(all.begin() + static_cast<long>(c.skip), all.end());
    std::vector<int64_t> ticks = even_ticks(units.size());
    if (c.hole_after >= 0)
      for (size_t i = static_cast<size_t>(c.hole_after) + 1; i < ticks.size(); ++i) ticks[i] += 50 * kTick;
    const std::string stream = stream_of(units, ticks, c.first_stamp, "case.stream");
    const std::string dir = fresh_dir("case");
    const std::string index = dir + "/i.jsonl";
    const vxcli::Run r = vxavi("record --no-fill-gaps --segment-time 3 --start-time 2026-12-26T10:00:01Z --index " +
                               quote(index) + " " + quote(stream) + " " + quote(dir + "/cam-%H%M%S.avi"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const auto &f : c.files) expected.push_back(f + ".avi");
    expected.push_back("i.jsonl");
    EXPECT_EQ(files_below(dir), expected);
    const std::vector<std::string> lines = lines_of(index);
    ASSERT_EQ(lines.size(), c.files.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(field(lines[i], "file"), c.files[i] + ".avi");
      EXPECT_EQ(field(lines[i], "frames"), std::to_string(c.frames[i])) << lines[i];
    }
    // The stamps as the camera sent them (wrapped).
    EXPECT_EQ(field(lines.front(), "first_stamp"), std::to_string(c.first_stamp));
    EXPECT_EQ(field(lines.back(), "last_stamp"), std::to_string(static_cast<uint32_t>(c.first_stamp + ticks.back())));
    // Every frame once, in order: the files' pictures are the stream's.
    std::vector<std::string> hashes;
    for (const auto &f : c.files) {
      const auto h = vxtest::frame_hashes(dir + "/" + f + ".avi");
      hashes.insert(hashes.end(), h.begin(), h.end());
    }
    vxtest::Bytes es;
    for (const auto &u : units) es.insert(es.end(), u.begin(), u.end());
    const std::string es_path = vxtest::temp_path("case.h264");
    vxtest::write_file(es_path, es);
    EXPECT_EQ(hashes, vxtest::frame_hashes(es_path));
  }
}

// A name that is taken is never replaced without -y: the segment gets a number, and a pattern
// coarser than the segments numbers them too.
TEST_F(CliSegments, TakenNamesGetANumber) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "taken.stream");
  const std::string dir = fresh_dir("taken");
  vxtest::write_file(dir + "/cam-100003.avi", {'m', 'i', 'n', 'e'});
  const vxcli::Run r = vxavi("record --segment-time 3 --start-time 2026-12-26T10:00:01Z " + quote(stream) + " " +
                             quote(dir + "/cam-%H%M%S.avi"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("is taken; the segment goes into"), std::string::npos) << r.err;
  EXPECT_EQ(files_below(dir), (std::vector<std::string>{"cam-100001.avi", "cam-100003-001.avi", "cam-100003.avi",
                                                         "cam-100006.avi", "cam-100009.avi"}));
  EXPECT_EQ(vxtest::read_file(dir + "/cam-100003.avi"), (vxtest::Bytes{'m', 'i', 'n', 'e'}));
  const std::string coarse = fresh_dir("coarse");
  ASSERT_EQ(vxavi("record -q --segment-time 3 --start-time 2026-12-26T10:00:01Z " + quote(stream) + " " +
                  quote(coarse + "/cam-%H%M.avi")).status, 0);
  EXPECT_EQ(files_below(coarse), (std::vector<std::string>{"cam-1000-001.avi", "cam-1000-002.avi", "cam-1000-003.avi",
                                                            "cam-1000.avi"}));
}

// A day ends a segment: 7 minutes do not divide it, so the cut after 23:56 falls at midnight,
// and the new day's folder is made. In a zone of its own the names and index times are local.
TEST_F(CliSegments, MidnightCutsInTheLocalZone) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "midnight.stream");
  struct Case {
    const char *zone;
    const char *start;
    const char *first_start;
  };
  for (const Case &c : {Case{"UTC", "2026-12-26T23:59:58Z", "2026-12-26T23:59:58.000+00:00"},
                        Case{"Asia/Kolkata", "2026-12-26T18:29:58Z", "2026-12-26T23:59:58.000+05:30"}}) {
    SCOPED_TRACE(c.zone);
    const std::string dir = fresh_dir("midnight");
    const std::string index = dir + "/i.jsonl";
    setenv("TZ", c.zone, 1);  // the recorder's zone (the suite's is UTC)
    const vxcli::Run r = vxavi("record -q --segment-time 7m --start-time " + std::string(c.start) + " --index " + quote(index) +
                               " " + quote(stream) + " " + quote(dir + "/%Y-%m-%d/%H%M%S.avi"));
    setenv("TZ", "UTC", 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir), (std::vector<std::string>{"2026-12-26/235958.avi", "2026-12-27/000000.avi", "i.jsonl"}));
    const auto lines = lines_of(index);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(field(lines[0], "start"), c.first_start);
    EXPECT_EQ(field(lines[0], "frames"), "50");
    EXPECT_EQ(field(lines[1], "file"), "2026-12-27/000000.avi");
    EXPECT_EQ(field(lines[1], "frames"), "200");
  }
}

// The removal rules remove the oldest segments of this recording only: a file of the user's
// that the pattern could have made stays, and the index marks what went.
TEST_F(CliSegments, KeepRulesRemoveOnlyTheRecordingsOwnOldSegments) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "keep.stream");
  struct Case {
    const char *rule;
    std::vector<std::string> left;
  };
  // Ten segments of one second (about 55 kB each), 10:00:01 to 10:00:10.
  const std::vector<Case> cases = {
      {"--keep 2", {"cam-100009.avi", "cam-100010.avi"}},
      {"--keep-size 150000", {}},  // as many of the newest as fit, from the index's sizes
      {"--keep-time 3", {"cam-100007.avi", "cam-100008.avi", "cam-100009.avi", "cam-100010.avi"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string dir = fresh_dir("keep");
    const std::string index = dir + "/i.jsonl";
    // The user's own file, named as the pattern names segments, and older than all of them.
    vxtest::write_file(dir + "/cam-100000.avi", {'m', 'i', 'n', 'e'});
    const vxcli::Run r = vxavi("record -q --segment-time 1 --start-time 2026-12-26T10:00:01Z " + std::string(c.rule) +
                               " --index " + quote(index) + " " + quote(stream) + " " + quote(dir + "/cam-%H%M%S.avi"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(index);
    std::vector<std::string> left = c.left;
    if (left.empty()) {
      std::vector<std::string> segments;
      for (const auto &l : lines)
        if (field(l, "removed").empty()) segments.push_back(l);
      ASSERT_EQ(segments.size(), 10u);
      uint64_t bytes = 0;
      for (size_t i = segments.size(); i-- > 0;) {
        bytes += std::stoull(field(segments[i], "bytes"));
        if (bytes > 150000) break;
        left.insert(left.begin(), field(segments[i], "file"));
      }
      ASSERT_GE(left.size(), 2u);
      ASSERT_LT(left.size(), 10u);
    }
    std::vector<std::string> expected = left;
    expected.insert(expected.begin(), "cam-100000.avi");
    expected.push_back("i.jsonl");
    EXPECT_EQ(files_below(dir), expected);
    EXPECT_EQ(vxtest::read_file(dir + "/cam-100000.avi"), (vxtest::Bytes{'m', 'i', 'n', 'e'}));
    size_t removed = 0, listed = 0;
    for (const auto &l : lines) {
      if (field(l, "removed") == "true") {
        ++removed;
        EXPECT_EQ(std::find(left.begin(), left.end(), field(l, "file")), left.end()) << l;
      } else {
        ++listed;
      }
    }
    EXPECT_EQ(listed, 10u);
    EXPECT_EQ(removed, 10u - left.size());
  }
}

// A second run with the same pattern and index counts the first run's segments for its rules.
TEST_F(CliSegments, KeepRulesCountEarlierRunsOfTheSamePattern) {
  const std::string dir = fresh_dir("rerun");
  const std::string index = dir + "/i.jsonl";
  const std::string first = stream_of(media->gop1, even_ticks(kFrames), 0, "first.stream");
  const std::string pattern = quote(dir + "/%H%M%S.avi");
  ASSERT_EQ(vxavi("record -q --segment-time 2 --start-time 2026-12-26T10:00:00Z --index " + quote(index) + " " +
                  quote(first) + " " + pattern).status, 0);
  // Another recording into the same folder, with its own pattern and index: never touched.
  ASSERT_EQ(vxavi("record -q --segment-time 5 --start-time 2026-12-26T09:00:00Z --index " + quote(dir + "/other.jsonl") +
                  " " + quote(first) + " " + quote(dir + "/other-%H%M%S.avi")).status, 0);
  const vxcli::Run r = vxavi("record -q --keep 3 --segment-time 2 --start-time 2026-12-26T11:00:00Z --index " + quote(index) +
                             " " + quote(first) + " " + pattern);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_below(dir), (std::vector<std::string>{"110004.avi", "110006.avi", "110008.avi", "i.jsonl",
                                                         "other-090000.avi", "other-090005.avi", "other.jsonl"}));
}

// A recorder stopped by SIGTERM closes its segment and lists it, as a recording of one file is
// closed; one killed outright leaves its last segment unlisted, which repair rebuilds and adds.
TEST_F(CliSegments, StoppedAndKilledRecordersLeaveACompleteIndex) {
  const vxcli::TimedStream live = timed(media->gop1, even_ticks(kFrames), 0);
  const vxtest::Bytes &stream = live.bytes;
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    const std::string dir = fresh_dir("live");
    const std::string index = dir + "/i.jsonl";
    const std::string pattern = dir + "/cam-%H%M%S.avi";
    const vxcli::Piped rec = vxcli::start_piped({"record", "--piece-size", "1000", "--segment-time", "2", "--start-time",
                                                 "2026-12-26T10:00:00Z", "--index", index, "-", pattern},
                                                "/dev/null", "/dev/null");
    ASSERT_GT(rec.pid, 0);
    // The first 5.5 s of the stream: two segments close, the third is open when the signal comes.
    const size_t part = live.video_offsets.at(137);
    ASSERT_EQ(write(rec.pipe_in, stream.data(), part), static_cast<ssize_t>(part));
    // The event: the second segment's index line (written when the third segment began).
    ASSERT_TRUE(vxcli::wait_for(rec.pid, [&] { return lines_of(index).size() >= 2; }));
    // And the third segment's frames written up to the last complete GOP before the cut.
    std::error_code ec;
    ASSERT_TRUE(vxcli::wait_for(rec.pid, [&] { return fs::file_size(dir + "/cam-100004.avi", ec) >= 2048 + 1000 && !ec; }));
    kill(rec.pid, sig);
    int status = 0;
    waitpid(rec.pid, &status, 0);
    close(rec.pipe_in);
    if (sig == SIGTERM) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 143);
      const auto lines = lines_of(index);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(field(lines[2], "file"), "cam-100004.avi");
      EXPECT_EQ(field(lines[2], "start"), "2026-12-26T10:00:04.000+00:00");
      EXPECT_EQ(vxcli::probe_warnings(dir + "/cam-100004.avi"), "");
      EXPECT_EQ(field(lines[2], "frames"), std::to_string(vxcli::probe_frames(dir + "/cam-100004.avi", "v:0")));
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(lines_of(index).size(), 2u);
    const std::string fixed = dir + "/cam-100004-fixed.avi";
    const vxcli::Run r = vxavi("repair --index " + quote(index) + " " + quote(dir + "/cam-100004.avi") + " " + quote(fixed));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(index);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(field(lines[2], "file"), "cam-100004-fixed.avi");
    EXPECT_EQ(field(lines[2], "start"), "2026-12-26T10:00:04.000+00:00") << "from the name, by the pattern of the index";
    EXPECT_EQ(field(lines[2], "repaired"), "true");
    EXPECT_EQ(field(lines[2], "frames"), std::to_string(vxcli::probe_frames(fixed, "v:0")));
  }
}

// A clip by wall-clock time from the segments that hold it: 10:00:02.5 to 10:00:07.5 lies in
// the segments of 10:00:01, :03 and :06, and starts at the key frame of 10:00:02. The same clip
// comes from the camera stream given its start time.
TEST_F(CliSegments, ExportByWallClockAcrossThreeSegments) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "clip.stream");
  const std::string dir = fresh_dir("clip");
  const std::string index = dir + "/index.jsonl";
  ASSERT_EQ(vxavi("record -q --segment-time 3 --start-time 2026-12-26T10:00:01Z --index " + quote(index) + " " +
                  quote(stream) + " " + quote(dir + "/%Y-%m-%d/cam-%H%M%S.avi")).status, 0);
  const std::vector<std::string> wanted(media->gop1_hashes.begin() + 25, media->gop1_hashes.begin() + 163);
  // The index under a name in capitals is an index all the same: plain seconds count from its
  // first segment (10:00:01), so 1.5 to 6.5 is the same clip.
  const std::string upper = dir + "/INDEX.JSONL";
  vxtest::write_file(upper, vxtest::read_file(index));
  struct Case {
    const char *name;
    std::string input;
    std::string range = "--from 10:00:02.5 --to 2026-12-26T11:00:07.5+01:00";
  };
  for (const Case &c : {Case{"from the index", quote(index)},
                        Case{"from the index named in capitals, by seconds", quote(upper), "--from 1.5 --to 6.5"},
                        Case{"from the stream", quote(stream) + " --start-time 2026-12-26T10:00:01Z"}}) {
    SCOPED_TRACE(c.name);
    const std::string clip = dir + "/clip.mp4";
    const vxcli::Run r = vxavi("export -y --json " + c.input + " " + c.range + " " + quote(clip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.input == quote(index) || c.input == quote(upper)) {
      EXPECT_NE(r.out.find("(3 segments)"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("\"start\": \"2026-12-26T10:00:02.000+00:00\", \"end\": \"2026-12-26T10:00:07.480+00:00\""),
              std::string::npos) << r.out;
    EXPECT_EQ(vxtest::frame_hashes(clip), wanted);
    EXPECT_EQ(vxcli::probe_warnings(clip), "");
    std::string out, err;
    vxtest::run_command("ffprobe -v error -show_entries format_tags=creation_time -of default=nw=1:nk=1 " + quote(clip), &out, &err);
    EXPECT_EQ(out, "2026-12-26T10:00:02.000000Z\n");
    // The audio begins with the first frame and ends within one 40 ms packet of the last
    // frame's end.
    const double video_s = std::stod(field(r.out, "duration_s")) + 0.04;
    const auto audio_at = r.out.find("\"audio\"");
    ASSERT_NE(audio_at, std::string::npos);
    EXPECT_NEAR(std::stod(field(r.out.substr(audio_at), "start_s")), 0.0, 0.04);
    EXPECT_NEAR(std::stod(field(r.out.substr(audio_at), "end_s")), video_s, 0.04);
    const vxcli::ProbedPackets audio = vxcli::probe_packets(clip, "a:0");
    ASSERT_FALSE(audio.pts.empty());
    EXPECT_NEAR(audio.start_time, 0.0, 0.04);
  }
  // A span the index does not hold, and times of day without a day to put them on.
  const vxcli::Run none = vxavi("export -y " + quote(index) + " --from 11:00:00 " + quote(dir + "/none.mp4"));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("holds nothing from 2026-12-26T11:00:00.000+00:00"), std::string::npos) << none.err;
  const vxcli::Run no_day = vxavi("export -y " + quote(stream) + " --from 10:00:02 " + quote(dir + "/none.mp4"));
  EXPECT_EQ(no_day.status, 1);
  EXPECT_NE(no_day.err.find("need --start-time"), std::string::npos) << no_day.err;
}

// A live recorder (serve) starts each segment at its first frame's arrival while the segment
// before ends where its stamps say: at a cut the index's times may overlap, touch or leave a gap.
// The index of a record run is rewritten so, and the clip over all the cuts holds every frame
// once, in order, each with a time of its own.
TEST_F(CliSegments, ExportAcrossCutsWhoseTimesOverlapTouchOrLeaveAGap) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "cuts.stream");
  const std::string dir = fresh_dir("cuts");
  const std::string index = dir + "/index.jsonl";
  ASSERT_EQ(vxavi("record -q --segment-time 1 --start-time 2026-12-26T10:00:00Z --index " + quote(index) + " " +
                  quote(stream) + " " + quote(dir + "/%H%M%S.avi")).status, 0);
  const std::vector<std::string> lines = lines_of(index);
  ASSERT_EQ(lines.size(), 10u);
  // Moves the "HH:MM:SS.mmm" of a time within 10:00 by ms.
  auto moved = [](std::string line, const char *key, int64_t ms) {
    const std::string k = std::string("\"") + key + "\": \"2026-12-26T10:00:";
    const std::size_t at = line.find(k);
    if (at == std::string::npos) return std::string();
    const std::size_t sec = at + k.size();
    const int64_t t = std::stoll(line.substr(sec, 2)) * 1000 + std::stoll(line.substr(sec + 3, 3)) + ms;
    char text[8];
    std::snprintf(text, sizeof text, "%02d.%03d", static_cast<int>(t / 1000), static_cast<int>(t % 1000));
    line.replace(sec, 6, text, 6);
    return line;
  };
  // Each segment's times moved by this much more than the one before's: its first frame comes
  // 20 ms before the last one before it, at the same time, or 20 ms after the usual 40 ms.
  for (const int64_t shift : {-60, -40, -20, 20}) {
    SCOPED_TRACE(shift);
    const std::string shifted = dir + "/shifted.jsonl";
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int64_t by = static_cast<int64_t>(i) * shift;
      const std::string line = moved(moved(lines[i], "start", by), "end", by);
      ASSERT_FALSE(line.empty()) << lines[i];
      text += line;
      text += '\n';
    }
    vxtest::write_file(shifted, vxtest::Bytes(text.begin(), text.end()));
    for (const char *kind : {"mkv", "mp4"}) {
      SCOPED_TRACE(kind);
      const std::string clip = dir + "/cuts." + kind;
      const vxcli::Run r = vxavi("export -q -y " + quote(shifted) + " --from 10:00:00 --to 10:00:11 " + quote(clip));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(vxtest::frame_hashes(clip), media->gop1_hashes);
      // No two frames at one time (a player shows one of them only): at least half a frame apart.
      const vxcli::ProbedPackets video = vxcli::probe_packets(clip, "v:0");
      ASSERT_EQ(video.pts.size(), static_cast<std::size_t>(kFrames));
      std::vector<int64_t> pts = video.pts;
      std::sort(pts.begin(), pts.end());
      for (std::size_t i = 1; i < pts.size(); ++i)
        EXPECT_GE((pts[i] - pts[i - 1]) * video.tb_num * 1000, 20 * video.tb_den) << "frame " << i;
    }
  }
}

// HH:MM:SS is read at the offset of the time that names the day (--start-time's, or the one the
// index's times are written at, the recorder's zone), never in the exporting machine's zone, so
// that the same command gives the same clip everywhere; a span past the stream's end is an error,
// as it is for an index.
TEST_F(CliSegments, TimesOfDayAreReadAtTheStartTimesOrTheIndexsOffset) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "zones.stream");
  const std::string dir = fresh_dir("zones");
  const std::string index = dir + "/index.jsonl";
  auto in_zone = [](const std::string &tz, const std::string &args) {
    vxcli::Run r;
    r.status = vxtest::run_command("TZ=" + tz + " '" + VXAVI_PATH + "' " + args, &r.out, &r.err);
    return r;
  };
  // Recorded in New York: the index's times are written at -05:00.
  ASSERT_EQ(in_zone("America/New_York", "record -q --segment-time 3 --start-time 2026-12-26T11:00:01+01:00 --index " +
                                            quote(index) + " " + quote(stream) + " " + quote(dir + "/cam-%H%M%S.avi"))
                .status,
            0);
  ASSERT_NE(lines_of(index).at(0).find("-05:00"), std::string::npos) << lines_of(index).at(0);
  const std::vector<std::string> wanted(media->gop1_hashes.begin() + 25, media->gop1_hashes.begin() + 163);
  const std::string at_start = quote(stream) + " --start-time 2026-12-26T11:00:01+01:00";
  struct Case {
    const char *zone;
    std::string args;
  };
  for (const Case &c : {Case{"UTC", at_start + " --from 11:00:02.5 --to 11:00:07.5"},
                        Case{"Asia/Tokyo", at_start + " --from 11:00:02.5 --to 11:00:07.5"},
                        Case{"Asia/Tokyo", quote(index) + " --from 05:00:02.5 --to 05:00:07.5"},
                        Case{"America/New_York", quote(index) + " --from 05:00:02.5 --to 05:00:07.5"}}) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.args);
    const std::string clip = dir + "/clip.mkv";
    const vxcli::Run r = in_zone(c.zone, "export -y " + c.args + " " + quote(clip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vxtest::frame_hashes(clip), wanted);
  }
  // Past the end (the stream's frames span 10 s), by seconds and by the wall clock.
  for (const std::string &args : {quote(stream) + " --from 100 --to 200", quote(stream) + " --from 30",
                                  at_start + " --from 11:20:00 --to 11:21:00", at_start + " --from 2026-12-26T10:00:30Z"}) {
    SCOPED_TRACE(args);
    const std::string clip = dir + "/past.mkv";
    const vxcli::Run r = vxavi("export -y " + args + " " + quote(clip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("past the stream's end"), std::string::npos) << r.err;
    EXPECT_FALSE(vxtest::file_exists(clip));
  }
}

// record --json: the summary as one object on standard output, nothing else there.
TEST_F(CliSegments, RecordJsonSummary) {
  const std::string stream = stream_of(media->gop1, even_ticks(kFrames), 0, "json.stream");
  const std::string dir = fresh_dir("json");
  const vxcli::Run r = vxavi("record --json --segment-time 5 --start-time 2026-12-26T10:00:00+01:00 " + quote(stream) +
                             " " + quote(dir + "/%H%M%S.avi"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_NE(r.out.find("\"video\": {\"frames\": 250,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"start\": \"2026-12-26T09:00:00.000+00:00\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"duration_s\": 10.000"), std::string::npos) << r.out;
}

TEST_F(CliSegments, UsageErrors) {
  const std::string stream = stream_of(media->gop1, even_ticks(25), 0, "usage.stream");
  const std::string dir = fresh_dir("usage");
  struct Case {
    std::string args;
    int status;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"--segment-time 0", 2, "not a duration"},
      {"--segment-time 15x", 2, "not a duration"},
      {"--segment-time 1m --start-time 2026-12-26T10:00:00", 2, "with an offset"},
      {"--segment-time 1m --start-time 2026-13-26T10:00:00Z", 2, "with an offset"},
      {"--keep 2", 2, "--segment-time"},
      {"--segment-time 1m --keep-size lots", 2, "not a byte count"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi("record " + c.args + " " + quote(stream) + " " + quote(dir + "/%H%M.avi"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const vxcli::Run no_index = vxavi("record --segment-time 1m --index " + quote(dir + "/no/such/folder/i.jsonl") + " " +
                                    quote(stream) + " " + quote(dir + "/%H%M.avi"));
  // The index names its segments relative to its folder: segments outside it are refused first.
  EXPECT_EQ(no_index.status, 1);
  EXPECT_NE(no_index.err.find("are not in the folder of the index"), std::string::npos) << no_index.err;
  const vxcli::Run r = vxavi("record --segment-time 1m " + quote(stream) + " " + quote(dir + "/%H%j.avi"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'%j' is no field"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
