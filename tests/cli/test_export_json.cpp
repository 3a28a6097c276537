// export --json, read as JSON by Python's parser: the gaps record would fill (their count, the
// slots missing, the longest, the jumps too long to fill), how the pictures were put in display
// order, and how the audio was placed, on streams whose gaps, B-frames and stamps are known.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

// The fields named (dotted paths) of the JSON object in text, each as Python's json.dumps writes
// it, "<none>" for one that is not there; empty when the text is no JSON at all.
std::map<std::string, std::string> json_fields(const std::string &text, const std::vector<std::string> &paths) {
  const std::string file = vxtest::temp_path("summary.json");
  vxtest::write_file(file, vxtest::Bytes(text.begin(), text.end()));
  std::string args;
  for (const std::string &p : paths) {
    // Appended piece by piece: GCC 12's -Wrestrict misjudges " " + temporary at -O3.
    args += ' ';
    args += quote(p);
  }
  std::string out, err;
  const int status = vxtest::run_command(
      "python3 -c 'import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "for p in sys.argv[2:]:\n"
      "    v = d\n"
      "    for k in p.split(\".\"):\n"
      "        v = v.get(k) if isinstance(v, dict) else None\n"
      "    print(p + \"=\" + (\"<none>\" if v is None else json.dumps(v)))' " +
          quote(file) + args,
      &out, &err);
  std::map<std::string, std::string> fields;
  if (status != 0) {
    ADD_FAILURE() << "no JSON: " << err << "\n" << text;
    return fields;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

const std::vector<std::string> kFields = {"video.frames",          "video.gap_count",         "video.missing_slots",
                                          "video.discontinuities", "video.longest_gap.at_s",  "video.longest_gap.length_s",
                                          "video.order",           "audio.placed_by",         "audio.codec"};

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// libx264 pictures cut into access units, with each one's display rank (from ffmpeg's Matroska).
struct Pictures {
  std::vector<vxtest::Bytes> units;
  std::vector<size_t> rank;
  int reorder_depth = 0;  // as ffprobe reads the stream
};

Pictures encode(const std::string &name, int frames, const std::string &options) {
  Pictures p;
  const std::string mkv = vxtest::temp_path(name + ".enc.mkv");
  const std::string es = vxtest::temp_path(name + ".h264");
  EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                                std::to_string(frames) + " -c:v libx264 -preset fast -pix_fmt yuv420p " + options + " " +
                                quote(mkv)),
            0);
  EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -i " + quote(mkv) + " -c:v copy -f h264 " + quote(es)), 0);
  p.units = vxtest::split_access_units(vxtest::read_file(es));
  p.rank = vxtest::display_ranks(mkv);
  std::string out;
  vxtest::run_command("ffprobe -v error -show_entries stream=has_b_frames -of csv=p=0 " + quote(es), &out);
  p.reorder_depth = std::atoi(out.c_str());
  return p;
}

struct Exported {
  std::string stream;
  vxcli::Run run;
  std::map<std::string, std::string> json;
};

Exported export_json(const vxcli::TimedStream &timed, const std::string &name, const std::string &options = "") {
  const std::string stream = vxtest::temp_path(name + ".stream");
  vxtest::write_file(stream, timed.bytes);
  Exported e;
  e.stream = stream;
  e.run = vxavi("export -y --json " + options + " " + quote(stream) + " " + quote(vxtest::temp_path(name + ".mkv")));
  EXPECT_EQ(e.run.status, 0) << e.run.err;
  e.json = json_fields(e.run.out, kFields);
  return e;
}

std::vector<int64_t> steady(size_t n) {
  std::vector<int64_t> t;
  for (size_t i = 0; i < n; ++i) t.push_back(3600 * static_cast<int64_t>(i));
  return t;
}

// Frames dropped three at a time twice, a 2 s hole and jitter: three gaps of 3, 3 and 49 slots,
// the longest 2 s after the frame at 2.64 s; record fills exactly those slots. A jump of 20
// minutes is a discontinuity: reported, nothing missing.
TEST(CliExportJson, GapsAndDiscontinuitiesAreCountedByRecordsRule) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Pictures p = encode("json-gaps", 100, "-bf 0 -g 25");
  ASSERT_EQ(p.units.size(), 100u);
  struct Case {
    const char *what;
    std::vector<int64_t> ticks;
    std::map<std::string, std::string> expected;
    uint64_t recorded;  // frames in record's AVI
  };
  std::vector<int64_t> jump = steady(100);
  for (size_t i = 50; i < jump.size(); ++i) jump[i] += 20 * 60 * 90000;
  const Case cases[] = {
      {"steady", steady(100),
       {{"video.gap_count", "0"}, {"video.missing_slots", "0"}, {"video.discontinuities", "0"},
        {"video.longest_gap.at_s", "<none>"}},
       100},
      {"dropped frames and a hole", vxcli::irregular_ticks(100),
       {{"video.gap_count", "3"}, {"video.missing_slots", "55"}, {"video.discontinuities", "0"},
        {"video.longest_gap.at_s", "2.64"}, {"video.longest_gap.length_s", "2.0"}},
       155},
      {"a jump of 20 minutes", jump,
       {{"video.gap_count", "0"}, {"video.missing_slots", "0"}, {"video.discontinuities", "1"},
        {"video.longest_gap.at_s", "<none>"}},
       100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const vxcli::TimedStream timed = vxcli::build_timed_stream(p.units, c.ticks, 5000);
    const Exported e = export_json(timed, "json-gaps");
    EXPECT_EQ(e.json.at("video.frames"), "100");
    for (const auto &[k, v] : c.expected) EXPECT_EQ(e.json.at(k), v) << k << "\n" << e.run.out;
    // The text says the same.
    const vxcli::Run text = vxavi("export -y " + quote(e.stream) + " " +
                                  quote(vxtest::temp_path("json-gaps-text.mkv")));
    EXPECT_NE(text.out.find("gaps:       " + c.expected.at("video.gap_count") + " (" +
                            c.expected.at("video.missing_slots") + " frame slots missing)"),
              std::string::npos)
        << text.out;
    // record fills the slots the summary counts (its empty frames hold no bytes, so ffprobe counts
    // them from the header, not as packets).
    const std::string avi = vxtest::temp_path("json-gaps.avi");
    ASSERT_EQ(vxavi("record -q -y " + quote(e.stream) + " " + quote(avi)).status, 0);
    std::string frames;
    vxtest::run_command("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 " +
                            quote(avi),
                        &frames);
    EXPECT_EQ(std::stoull(frames), c.recorded);
  }
}

// The order line: B-frames put in display order by their picture order counts, the stamps taken
// as decoding times when they rise in arrival order and as presentation times when they go back
// to land on their own pictures; or as --frame-order asks.
TEST(CliExportJson, TheOrderSaysHowPicturesWerePutInDisplayOrder) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Pictures b = encode("json-order", 100, "-bf 2 -g 50");
  const Pictures plain = encode("json-order-plain", 50, "-bf 0 -g 25");
  ASSERT_EQ(b.units.size(), 100u);
  ASSERT_EQ(b.rank.size(), 100u);
  ASSERT_GT(b.reorder_depth, 0);
  const std::string depth = std::to_string(b.reorder_depth);
  std::vector<int64_t> presentation;
  for (size_t i = 0; i < b.units.size(); ++i) presentation.push_back(3600 * static_cast<int64_t>(b.rank[i]));
  struct Case {
    const char *what;
    const std::vector<vxtest::Bytes> *units;
    std::vector<int64_t> ticks;
    const char *options;
    std::string order;
  };
  const Case cases[] = {
      {"no B-frames", &plain.units, steady(50), "", "as decoded, each frame at its stamp"},
      {"B-frames, decoding stamps", &b.units, steady(100), "",
       "picture order counts (up to " + depth + " frames reordered); stamps taken as decoding times"},
      {"B-frames, presentation stamps", &b.units, presentation, "",
       "picture order counts (up to " + depth + " frames reordered); stamps taken as presentation times"},
      {"--frame-order stamps", &b.units, presentation, "--frame-order stamps",
       "by the stamps, taken as presentation times (up to " + depth + " frames reordered)"},
      {"--frame-order decode", &b.units, steady(100), "--frame-order decode", "as decoded, each frame at its stamp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Exported e = export_json(vxcli::build_timed_stream(*c.units, c.ticks, 1000), "json-order", c.options);
    EXPECT_EQ(e.json.at("video.order"), quoted(c.order)) << e.run.out;
    EXPECT_EQ(e.json.at("video.frames"), std::to_string(c.units->size()));
    // Presentation stamps that go back are no gaps.
    EXPECT_EQ(e.json.at("video.gap_count"), "0");
  }
}

// placed_by: by the audio's stamps where they agree with the video's, by arrival where they say
// nothing or when asked; no audio, no audio fields.
TEST(CliExportJson, TheAudioSaysHowItWasPlaced) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const Pictures p = encode("json-audio", 75, "-bf 0 -g 25");
  ASSERT_EQ(p.units.size(), 75u);
  const std::size_t packets = 70;
  struct Case {
    const char *what;
    bool audio;
    bool zero_stamps;
    const char *options;
    const char *placed_by;
  };
  const Case cases[] = {
      {"stamps that agree", true, false, "", "\"stamps\""},
      {"stamps all 0", true, true, "", "\"arrival\""},
      {"--audio-placement arrival", true, false, "--audio-placement arrival", "\"arrival\""},
      {"--audio-placement stamps with stamps all 0", true, true, "--audio-placement stamps", "\"stamps\""},
      {"no audio", false, false, "", "<none>"},
      {"--audio none", true, false, "--audio none", "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vxcli::AudioTrackSpec audio;
    audio.start = 18000;
    audio.step = 3600;
    audio.payloads = vxcli::alaw_payloads(packets);
    ASSERT_EQ(audio.payloads.size(), packets);
    if (c.zero_stamps) audio.stamps.assign(packets, 0);
    const vxcli::TimedStream timed = vxcli::build_timed_stream(p.units, steady(75), 1000, c.audio ? &audio : nullptr);
    const Exported e = export_json(timed, "json-audio", c.options);
    EXPECT_EQ(e.json.at("audio.placed_by"), c.placed_by) << e.run.out;
    EXPECT_EQ(e.json.at("audio.codec"), std::string(c.placed_by) == "<none>" ? "<none>" : "\"16-bit PCM\"");
  }
}

}  // namespace

namespace {

// Segment names are any bytes the pattern makes: a name that is no UTF-8 (Latin-1 here) is JSON
// in the index that Python reads back to the file's very name, the keep rules find the files by
// it, and export reads the index; an index written with the raw bytes reads the same.
TEST(CliIndexJson, SegmentNamesThatAreNoUtf8AreJsonAndFoundAgain) {
  const std::string dir = vxtest::temp_path("latin1");
  ASSERT_EQ(vxtest::run_command("mkdir -p " + quote(dir)), 0);
  const std::string index = dir + "/index.jsonl";
  const std::string sample = std::string(VX_SAMPLES_DIR) + "/camera-sample.stream";
  const vxcli::Run r = vxavi("record -q --segment-time 1 --start-time 2026-12-26T10:00:00Z --keep 2 --index " + quote(index) +
                             " " + quote(sample) + " " + quote(dir + "/cam\xe9-%H%M%S.avi"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *gone : {"100000", "100001"})
    EXPECT_FALSE(vxtest::file_exists(dir + "/cam\xe9-" + gone + ".avi")) << gone;
  for (const char *kept : {"100002", "100003"}) EXPECT_TRUE(vxtest::file_exists(dir + "/cam\xe9-" + kept + ".avi")) << kept;
  // Each line as Python reads it: the names as bytes, and whether the line records a removal.
  std::string out, err;
  ASSERT_EQ(vxtest::run_command("python3 -c 'import json, os, sys\n"
                                "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                                "    d = json.loads(line)\n"
                                "    print(os.fsencode(d[\"file\"]).hex(), d.get(\"removed\", False))' " +
                                    quote(index),
                                &out, &err),
            0)
      << err;
  const std::string latin1 = "63616de92d";  // "cam\xe9-"
  EXPECT_EQ(out, latin1 + "3130303030302e617669 False\n" + latin1 + "3130303030312e617669 False\n" + latin1 +
                     "3130303030322e617669 False\n" + latin1 + "3130303030302e617669 True\n" + latin1 +
                     "3130303030332e617669 False\n" + latin1 + "3130303030312e617669 True\n");
  const auto frames_of = [&](const std::string &index_path) {
    const vxcli::Run e = vxavi("export -y --json " + quote(index_path) + " " + quote(dir + "/clip.mkv"));
    EXPECT_EQ(e.status, 0) << e.err;
    return json_fields(e.out, {"video.frames"})["video.frames"];
  };
  EXPECT_EQ(frames_of(index), "50");
  // The same index with the names' raw bytes, as earlier versions wrote them.
  const vxtest::Bytes b = vxtest::read_file(index);
  std::string text(b.begin(), b.end());
  for (std::size_t p; (p = text.find("\\udce9")) != std::string::npos;) text.replace(p, 6, 1, '\xe9');
  const std::string raw = dir + "/raw.jsonl";
  vxtest::write_file(raw, vxtest::Bytes(text.begin(), text.end()));
  EXPECT_EQ(frames_of(raw), "50");
}

}  // namespace
