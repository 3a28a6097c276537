// The frame rate measured from the 90 kHz video time stamps, the summary line and the header.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

struct Closed {
  Bytes file;
  std::string debug_line;  // what reached standard error (the debugger on Windows)
  double fps;
  std::string formatted;   // the summary line as formatted before it is sent
};

// debug_env: the value of VX_AVI_DEBUG while the recording closes (null: unset).
Closed record_stamps(const std::vector<uint32_t> &stamps, const char *debug_env = "1") {
  const std::string path = vxtest::temp_path("fps.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  Bytes s;
  for (uint32_t t : stamps) vxtest::append(s, vxtest::video_packet(t, Bytes{0x41}));
  AVI_API_Write(rec, s.data(), static_cast<int32_t>(s.size()));
  Closed c;
  double a = 0, d = 0;
  c.fps = vx::recording::recording_frame_rate(rec, &a, &d);
  char line[vx::recording::kDebugLineSize];
  vx::recording::recording_format_debug_line(rec, c.fps, a, d, line);
  c.formatted = line;
#if !defined(_WIN32)
  if (debug_env != nullptr) setenv("VX_AVI_DEBUG", debug_env, 1);
  else unsetenv("VX_AVI_DEBUG");
#else
  (void)debug_env;  // the line goes to the debugger whatever the environment says
#endif
  testing::internal::CaptureStderr();
  EXPECT_EQ(AVI_API_Close(rec), -1);
  c.debug_line = testing::internal::GetCapturedStderr();
#if !defined(_WIN32)
  unsetenv("VX_AVI_DEBUG");
#endif
  c.file = vxtest::read_file(path);
  return c;
}

}  // namespace

TEST(FrameRate, MeasuredFromStampsWithWrappingDifference) {
  struct Case {
    std::vector<uint32_t> stamps;
    double fps;
    const char *line;
    uint32_t usec;
  };
  const Case cases[] = {
      {{1000, 4000, 7000}, 30.0,
       "framecount = 2,starttime = 1000,stoptime = 7000,fps = 30.000000,[180000.000000][6000.000000]\n", 33333},
      {{4294966296u, 2000}, 30.0,
       "framecount = 1,starttime = -1000,stoptime = 2000,fps = 30.000000,[90000.000000][3000.000000]\n", 33333},
      {{4000, 1000}, 30.0,
       "framecount = 1,starttime = 4000,stoptime = 1000,fps = 30.000000,[90000.000000][3000.000000]\n", 33333},
      {{0, 3600}, 25.0,
       "framecount = 1,starttime = 0,stoptime = 3600,fps = 25.000000,[90000.000000][3600.000000]\n", 40000},
  };
  for (const Case &c : cases) {
    const Closed r = record_stamps(c.stamps);
    EXPECT_EQ(r.fps, c.fps);
    EXPECT_EQ(r.formatted, c.line);
    EXPECT_EQ(vxtest::le32(r.file, 32), c.usec);
#if !defined(_WIN32)
    EXPECT_EQ(r.debug_line, c.line);
#endif
  }
}

#if !defined(_WIN32)
// The summary line is the debugger's: without VX_AVI_DEBUG nothing reaches standard error; with
// it, the very text OutputDebugStringA is given on Windows.
TEST(FrameRate, SummaryLineReachesStandardErrorOnlyWithVxAviDebug) {
  struct Case {
    const char *env;
    bool shown;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"1", true}, Case{"yes", true}}) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    const Closed r = record_stamps({1000, 4000, 7000}, c.env);
    ASSERT_FALSE(r.formatted.empty());
    EXPECT_EQ(r.debug_line, c.shown ? r.formatted : "");
  }
}
#endif

TEST(FrameRate, SixtyThousandPacketsAt3600TicksGiveExactly25) {
  std::vector<uint32_t> stamps(60001);
  for (size_t i = 0; i < stamps.size(); ++i) stamps[i] = static_cast<uint32_t>(i * 3600);
  const Closed r = record_stamps(stamps);
  EXPECT_EQ(r.fps, 25.0);
  EXPECT_NE(r.formatted.find("[5400000000.000000][216000000.000000]"), std::string::npos) << r.formatted;
}

TEST(FrameRate, UnmeasurableRatesGiveAValidHeaderRate) {
  struct Case {
    std::vector<uint32_t> stamps;
    bool nan;
    const char *line;
  };
  const Case cases[] = {
      {{}, true, "framecount = 0,starttime = 0,stoptime = 0,fps = nan,[0.000000][0.000000]\n"},
      {{5000}, true, "framecount = 0,starttime = 5000,stoptime = 5000,fps = nan,[0.000000][0.000000]\n"},
      {{7, 7, 7}, false, "framecount = 2,starttime = 7,stoptime = 7,fps = inf,[180000.000000][0.000000]\n"},
  };
  for (const Case &c : cases) {
    const Closed r = record_stamps(c.stamps);
    EXPECT_EQ(std::isnan(r.fps), c.nan);
    if (!c.nan) {
      EXPECT_TRUE(std::isinf(r.fps) && r.fps > 0);
    }
    EXPECT_EQ(r.formatted, c.line);
    // The summary still tells the measured value; the header says 25 frames per second.
    EXPECT_EQ(vxtest::le32(r.file, 32), 40000u);
    EXPECT_EQ(vxtest::le32(r.file, 128), 40000u);
  }
}
