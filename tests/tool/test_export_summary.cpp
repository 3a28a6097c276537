// export's summary (tools/vxavi/reports/export_summary.h) from facts given here: its JSON is JSON
// that Python reads, whatever bytes the file names hold and however little was exported; the text
// lines say what the tree holds; the warnings and the stop line say what happened.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reports/export_summary.h"
#include "stage_test.h"
#include "support/test_files.h"

namespace {

using vxstage::hex;

using vxavi::ExportFacts;

// Facts of an export of frames at the given times (90 kHz ticks).
ExportFacts facts_of(const std::vector<int64_t> &times) {
  ExportFacts f;
  f.input = "in.stream";
  f.bytes = 1234;
  f.output = "out.mkv";
  f.container = "Matroska";
  f.video.width = 320;
  f.video.height = 240;
  f.video.profile = "High";
  for (const int64_t t : times) f.times.add(t, t);
  f.times.finish();
  f.frames = f.times.frames();
  return f;
}

std::vector<int64_t> every_40ms(std::size_t n) {
  std::vector<int64_t> t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(3600 * static_cast<int64_t>(i));
  return t;
}

// Python's reading of a JSON text: each string field named, as the bytes os.fsencode gives back
// (hex), and the whole as Python writes it again. Empty when it is no JSON.
std::string python_reads(const std::string &json, const std::vector<std::string> &names) {
  const std::string file = vxtest::temp_path("summary.json");
  vxtest::write_file(file, std::vector<uint8_t>(json.begin(), json.end()));
  std::string args;
  for (const std::string &n : names) args += " " + n;
  std::string out, err;
  const int status = vxtest::run_command(
      "python3 -c 'import json, os, sys\n"
      "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
      "for p in sys.argv[2:]:\n"
      "    v = d\n"
      "    for k in p.split(\".\"):\n"
      "        v = v[k]\n"
      "    print(os.fsencode(v).hex())' '" +
          file + "'" + args,
      &out, &err);
  EXPECT_EQ(status, 0) << err << json;
  return status == 0 ? out : "";
}

// A file name is any bytes but '/' and NUL: each comes back from the JSON as it was, so that a
// program can open the file the summary names.
TEST(ExportSummary, JsonIsJsonAndGivesBackEveryFileName) {
  const std::string names[] = {
      "plain.stream",
      "with \"quotes\" and \\back\\slashes.stream",
      "tab\tnew\nline\x01\x1f.stream",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5.stream",  // UTF-8: 2, 3 and 4 bytes
      "cam\xe9ra.stream",                                 // Latin-1
      "cut\xc3",                                          // a sequence cut short at the end
      "cut\xe2\x82.stream",
      "overlong\xc0\xaf.stream",
      "surrogate\xed\xa0\x80.stream",
      "beyond\xf4\x90\x80\x80.stream",
      "stray\x80\xbf\xff\xfe.stream",
  };
  for (const std::string &name : names) {
    SCOPED_TRACE(hex(name));
    ExportFacts f = facts_of(every_40ms(10));
    f.input = name;
    f.output = name + ".mkv";
    const std::string json = vxavi::export_summary(f).json();
    EXPECT_EQ(python_reads(json, {"input.file", "output.file"}), hex(name) + "\n" + hex(name + ".mkv") + "\n");
    // Valid UTF-8 stays as it is (the index written before reads the same).
    if (name.rfind("caf", 0) == 0) {
      EXPECT_NE(json.find(name), std::string::npos);
    }
  }
}

// However little was exported, every number is one JSON has (no NaN, no infinity) and the text
// can be laid out from the tree.
TEST(ExportSummary, AnExportOfNoneOrOneFrameIsStillJson) {
  for (const std::size_t frames : {0u, 1u, 2u}) {
    SCOPED_TRACE(frames);
    ExportFacts f = facts_of(every_40ms(frames));
    const vxavi::Value s = vxavi::export_summary(f);
    const std::string json = s.json();
    EXPECT_EQ(json.find("nan"), std::string::npos) << json;
    EXPECT_EQ(json.find("inf"), std::string::npos) << json;
    EXPECT_NE(python_reads(json, {"input.file"}), "");
    const std::string text = vxavi::export_summary_text(s);
    EXPECT_NE(text.find("video:      " + std::to_string(frames) + " frames"), std::string::npos) << text;
    EXPECT_NE(text.find("gaps:       0 (0 frame slots missing)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("audio:      none\n"), std::string::npos) << text;
  }
}

// The gap and clip lines say what the tree holds.
TEST(ExportSummary, TextLinesSayWhatTheTreeHolds) {
  // 25 fps with two frames missing after 1 s, and a hole of a second after 2 s.
  std::vector<int64_t> t;
  for (int64_t i = 0; i <= 25; ++i) t.push_back(3600 * i);
  for (int64_t i = 28; i <= 50; ++i) t.push_back(3600 * i);
  for (int64_t i = 75; i <= 100; ++i) t.push_back(3600 * i);
  ExportFacts f = facts_of(t);
  const vxavi::Value s = vxavi::export_summary(f);
  const vxavi::Value &video = s.at("video");
  EXPECT_EQ(video.at("gap_count").as_integer(), 2);
  EXPECT_EQ(video.at("missing_slots").as_integer(), 2 + 24);
  EXPECT_NEAR(video.at("longest_gap").at("at_s").as_real(), 2.0, 1e-9);
  EXPECT_NEAR(video.at("longest_gap").at("length_s").as_real(), 1.0, 1e-9);
  EXPECT_EQ(video.at("gaps").items().size(), 2u);
  const std::string text = vxavi::export_summary_text(s);
  EXPECT_NE(text.find("gaps:       2 (26 frame slots missing), the longest 1.000 s at 2.000 s\n"), std::string::npos) << text;

  struct Clip {
    const char *what;
    int64_t from, to, start;
    uint64_t past_to;
    const char *line;
  };
  const Clip clips[] = {
      {"from a key frame before", 2 * 90000, -1, 90000, 0,
       "clip:       starts at 1.000 s, the key frame 1.000 s before --from 2.000 s\n"},
      {"from the first key frame after", 45000, -1, 90000, 0,
       "clip:       starts at 1.000 s, the first key frame after --from 0.500 s\n"},
      {"from a key frame", 90000, -1, 90000, 0, "clip:       starts at 1.000 s, --from 1.000 s\n"},
      {"to, one frame past", -1, 180000, 0, 1,
       "clip:       starts at 0.000 s; ends at --to 2.000 s and 1 frame past it that shows before the last frame, so "
       "that it ends in display order\n"},
      {"to, frames past", -1, 180000, 0, 3, "and 3 frames past it that show before the last frame"},
      {"to", -1, 180000, 0, 0, "clip:       starts at 0.000 s; ends at --to 2.000 s\n"},
  };
  for (const Clip &c : clips) {
    SCOPED_TRACE(c.what);
    ExportFacts g = facts_of(every_40ms(10));
    g.from = c.from;
    g.to = c.to;
    g.start = c.start;
    g.past_to = c.past_to;
    const std::string clip_text = vxavi::export_summary_text(vxavi::export_summary(g));
    EXPECT_NE(clip_text.find(c.line), std::string::npos) << clip_text;
  }
  // Without --from or --to, no clip line.
  EXPECT_EQ(vxavi::export_summary_text(vxavi::export_summary(facts_of(every_40ms(10)))).find("clip:"), std::string::npos);
}

TEST(ExportSummary, WarningsSayWhatTheStampsAndAudioMadeItDo) {
  using Reason = vxavi::AudioPlacer::Reason;
  struct Case {
    const char *what;
    void (*set)(ExportFacts &);
    std::vector<std::string> starts;  // of each warning, in order
  };
  const Case cases[] = {
      {"nothing to say", [](ExportFacts &) {}, {}},
      {"stamps that stand still", [](ExportFacts &f) { f.fixed_rate = true, f.stamps_moved = 7; },
       {"the video stamps do not advance (the first two are the same); frames are timed at 25 fps"}},
      {"stamps moved", [](ExportFacts &f) { f.stamps_moved = 7; }, {"7 video stamps repeat or go back in display order"}},
      {"audio stamps that repeat",
       [](ExportFacts &f) { f.audio_track = true, f.audio_reason = Reason::Constant; },
       {"the audio stamps repeat; audio is placed by its arrival"}},
      {"audio stamps that disagree",
       [](ExportFacts &f) { f.audio_track = true, f.audio_reason = Reason::Disagree; },
       {"the audio stamps disagree with the video's by more than 2 s; audio is placed by its arrival"}},
      {"arrival asked for", [](ExportFacts &f) { f.audio_track = true, f.audio_reason = Reason::Chosen; }, {}},
      {"audio trouble of every kind",
       [](ExportFacts &f) { f.audio_track = true, f.audio_discontinuities = 2, f.audio_unknown = 3, f.audio_undecodable = 4; },
       {"2 audio stamps jump by more than 10 minutes", "3 audio packets of no known kind were left out",
        "4 audio packets did not decode and were left out"}},
      {"no usable audio", [](ExportFacts &f) { f.unusable_audio = 5; },
       {"5 audio packets of no known kind; the output has no audio track"}},
      {"no usable audio, none wanted", [](ExportFacts &f) { f.unusable_audio = 5, f.audio_wanted = false; }, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExportFacts f = facts_of(every_40ms(10));
    c.set(f);
    const std::vector<std::string> w = vxavi::export_warnings(f);
    ASSERT_EQ(w.size(), c.starts.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].rfind(c.starts[i], 0), 0u) << w[i];
  }
  EXPECT_EQ(vxavi::export_stop_line("SIGINT", 250, 123, "out.mp4"),
            "stopped by SIGINT: 250 video frames of 123 bytes of input exported into out.mp4, finished");
}

}  // namespace
