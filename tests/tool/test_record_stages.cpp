// record's stages on their own: the options' cross-checks (one place, one message each, naming
// the option given), the gap filler (what it holds, the camera's stamps it hands on), and the
// splitting writer's parts and closed-file hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/record_options.h"
#include "cli/tool.h"
#include "output/splitting_writer.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "timing/gap_filler.h"

namespace {

TEST(RecordOptions, EachProblemNamesTheOptionGiven) {
  struct Case {
    const char *what;
    void (*set)(vxavi::RecordOptions &);
    const char *option;  // "" for none
  };
  const Case cases[] = {
      {"plain", [](vxavi::RecordOptions &) {}, ""},
      {"piece size 0", [](vxavi::RecordOptions &o) { o.piece_size = 0; }, "--piece-size"},
      {"split size too small", [](vxavi::RecordOptions &o) { o.split_size = 1000; }, "--split-size"},
      {"--keep alone", [](vxavi::RecordOptions &o) { o.keep_count = 3; }, "--keep"},
      {"--keep-time alone", [](vxavi::RecordOptions &o) { o.keep_ms = 1000; }, "--keep-time"},
      {"--index alone", [](vxavi::RecordOptions &o) { o.index = "i.jsonl"; }, "--index"},
      {"--s3 alone", [](vxavi::RecordOptions &o) { o.s3 = "s3://b/p"; }, "--s3"},
      {"--spool-max without --s3", [](vxavi::RecordOptions &o) { o.spool_max = 5; }, "--spool-max"},
      {"a bad pattern", [](vxavi::RecordOptions &o) { o.segment_ms = 60000, o.output = "cam-%Q.avi"; }, "OUT"},
      {"segments with keep", [](vxavi::RecordOptions &o) { o.segment_ms = 60000, o.output = "%H%M%S.avi", o.keep_count = 2; }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vxavi::RecordOptions o;
    o.input = "in.stream";
    o.output = "out.avi";
    c.set(o);
    const vxavi::OptionProblem p = vxavi::record_options_problem(o);
    EXPECT_EQ(p.option, c.option) << p.message;
    if (p) {
      try {
        vxavi::check_record_options(o);
        ADD_FAILURE() << "no failure";
      } catch (const vxavi::Failure &e) {
        EXPECT_EQ(std::string(e.what()), p.option + ": " + p.message);
      }
    }
  }
}

struct Handed {
  uint32_t stamp;         // the record's own (moved behind a discontinuity)
  uint32_t camera_stamp;  // the camera's
  uint32_t length;        // 0: an empty frame the filler made
};

std::vector<Handed> fill(const std::vector<uint32_t> &stamps, std::vector<size_t> *held_after = nullptr) {
  std::vector<Handed> out;
  vxavi::GapFiller filler([&](const vx::stream::StreamRecord &r, uint32_t camera) {
    out.push_back({r.time_stamp, camera, r.payload_length});
  });
  for (const uint32_t s : stamps) {
    const vxtest::Bytes p = vxtest::video_packet(s, {0, 0, 0, 1, 0x65, 0x88});
    vx::stream::StreamRecord r;
    EXPECT_EQ(vx::stream::cut_record(p.data(), p.size(), r), vx::stream::CutResult::Record);
    filler.put(r);
    if (held_after != nullptr) held_after->push_back(filler.held());
  }
  filler.finish();
  return out;
}

// A slow camera (one frame every 500 ms): the first frames wait while the usual interval is not
// known, but never for more than a second of stamps (8 intervals would be 4 s).
TEST(GapFiller, TheFirstFramesWaitAtMostASecond) {
  std::vector<uint32_t> stamps;
  for (uint32_t i = 0; i < 12; ++i) stamps.push_back(i * 45000);
  std::vector<size_t> held;
  const std::vector<Handed> out = fill(stamps, &held);
  EXPECT_EQ(out.size(), stamps.size());
  for (const size_t h : held) EXPECT_LE(h, 2u);
}

// A jump of 20 minutes: the file's stamps go on at the usual interval behind it, the camera's
// stamp is handed on as it was, for the segments' wall clock.
TEST(GapFiller, BehindAJumpTheCameraStampIsHandedOn) {
  std::vector<uint32_t> stamps;
  for (uint32_t i = 0; i < 40; ++i) stamps.push_back(i * 3600 + (i >= 20 ? 1200u * 90000 : 0));
  const std::vector<Handed> out = fill(stamps);
  ASSERT_EQ(out.size(), 40u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].camera_stamp, stamps[i]) << i;
    EXPECT_EQ(out[i].stamp, i * 3600) << i;
  }
}

// A dropped frame among the first ones is filled (the frames waited for that), with the empty
// frame's slot as its camera stamp.
TEST(GapFiller, AnEarlyDropIsFilled) {
  const std::vector<Handed> out = fill({0, 3600, 10800, 14400, 18000, 21600, 25200, 28800, 32400, 36000, 39600});
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[2].length, 0u);
  EXPECT_EQ(out[2].stamp, 7200u);
  EXPECT_EQ(out[2].camera_stamp, 7200u);
}

}  // namespace

namespace {

// The splitting writer by size, with groups of pictures longer than the size: a part per group,
// each beginning at its key frame, and the closed-file hook told of each part as it closes, in
// order, with what reached it.
TEST(SplittingWriter, EachPartBeginsAtAKeyFrameAndTheHookIsToldOfIt) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("vx_split_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  vxavi::RecordOptions o;
  o.input = "-";
  o.output = dir + "/part.avi";
  o.split_size = 65536;
  std::vector<vxavi::ClosedFile> told;
  std::vector<bool> existed;
  {
    vxavi::SplittingWriter w(o, [&](const vxavi::ClosedFile &c) {
      told.push_back(c);
      existed.push_back(std::filesystem::exists(c.path));
    });
    for (uint32_t i = 0; i < 60; ++i) {
      // An IDR picture every 10 frames, about 9 KB each: a group of pictures is some 90 KB.
      const int type = i % 10 == 0 ? 5 : 1;
      const vxtest::Bytes unit = vxtest::nal_unit(type, vxtest::pseudo_random_bytes(i % 10 == 0 ? 20000 : 5000, i));
      const vxtest::Bytes p = vxtest::video_packet(i * 3600, unit);
      vx::stream::StreamRecord r;
      ASSERT_EQ(vx::stream::cut_record(p.data(), p.size(), r), vx::stream::CutResult::Record);
      w.put(r);
    }
    const std::vector<vxavi::ClosedFile> &files = w.finish();
    ASSERT_EQ(files.size(), told.size());
    EXPECT_TRUE(w.grew_past_size()) << "a group of pictures is longer than the size";
  }
  ASSERT_EQ(told.size(), 6u);
  uint64_t frames = 0;
  for (size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(told[i].path);
    EXPECT_TRUE(existed[i]) << "complete on disk when the hook is called";
    EXPECT_EQ(told[i].path, i == 0 ? o.output : vxavi::numbered_path(o.output, i));
    EXPECT_EQ(told[i].key_frames, 1u);
    EXPECT_EQ(told[i].stats.in_file.video_frames, 10u);
    frames += told[i].stats.in_file.video_frames;
  }
  EXPECT_EQ(frames, 60u);
  std::filesystem::remove_all(dir);
}

}  // namespace
