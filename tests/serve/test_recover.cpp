// Several cameras repairing their unclosed segments at once (at start-up, or as each one's disk has
// room again): each gets its own segment rebuilt and listed, and standard output, which is the
// process's own, is neither taken over nor written to meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/stdout_capture.h"
#include "input/segment_index.h"
#include "serve/camera_writer.h"
#include "serve/config.h"
#include "support/annexb.h"
#include "support/media.h"
#include "support/test_files.h"
#include "tool_surface.h"

namespace {

namespace fs = std::filesystem;
using vxavi::serve::CameraConfig;
using vxavi::serve::CameraWriter;
using vxavi::serve::ServeConfig;

// A recording of frames H.264 pictures at path, closed but in no index (as a run leaves the
// segment it was closing when it was killed): recovery rebuilds it and lists the copy.
void write_recording(const std::string &path, const std::vector<std::vector<uint8_t>> &units) {
  namespace avi = vxavi::avi;
  fs::create_directories(fs::path(path).parent_path());
  avi::AviOutput *out = avi::AVI_create_output_file(path.c_str());
  ASSERT_NE(out, nullptr) << path;
  for (const auto &au : units)
    ASSERT_GE(avi::AVI_put_video_frame(out, au.data(), static_cast<int32_t>(au.size()), vxtest::is_idr_access_unit(au)), 0);
  avi::AVI_set_frame_rate(out, 25);
  avi::AVI_release_output(out);
}

TEST(ServeRecover, CamerasRepairingAtOnceLeaveStandardOutputAlone) {
  const std::string stream = vxtest::temp_path("serve_recover.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(stream, 50));
  const std::vector<uint8_t> bytes = vxtest::read_file(stream);
  const std::vector<std::vector<uint8_t>> units = vxtest::split_access_units(bytes);
  ASSERT_EQ(units.size(), 50u);

  ServeConfig config;
  config.storage = vxtest::temp_path("serve_recover");
  fs::remove_all(config.storage);
  constexpr int kCameras = 4;
  std::vector<std::string> broken;
  for (int i = 0; i < kCameras; ++i) {
    CameraConfig cam;
    cam.name = "cam" + std::to_string(i);
    cam.pattern = config.pattern;  // as reading a configuration fills it in
    config.cameras.push_back(cam);
    const std::string folder = vxavi::serve::camera_folder(config, cam);
    broken.push_back(folder + "/2026-12-26/10000" + std::to_string(i) + ".avi");
    write_recording(broken.back(), units);
    std::ofstream(folder + "/.recording") << broken.back() << '\n';
  }

  // Standard output goes to a file of the test's own while the cameras repair; a thread writes
  // numbered lines to it all the while, each of which must arrive.
  vxavi::StdoutCapture capture;
  std::atomic<int> running{kCameras};
  std::atomic<int> lines{0};
  std::thread talker([&] {
    // At least a few lines, then until the last camera is done.
    for (int n = 0; n < 16 || running.load() > 0; ++n) {
      const std::string line = "line " + std::to_string(n) + "\n";
      ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      lines = n + 1;
    }
  });
  std::vector<std::thread> cameras;
  std::atomic<int> repaired{0};
  for (int i = 0; i < kCameras; ++i)
    cameras.emplace_back([&, i] {
      if (CameraWriter::recover(config, config.cameras[static_cast<std::size_t>(i)])) ++repaired;
      --running;
    });
  for (std::thread &t : cameras) t.join();
  talker.join();
  const std::string out = capture.finish();

  EXPECT_EQ(repaired.load(), kCameras);
  std::string expected;
  for (int n = 0; n < lines.load(); ++n) expected += "line " + std::to_string(n) + "\n";
  EXPECT_EQ(out, expected) << "standard output lost lines or got repair's summary";
  for (int i = 0; i < kCameras; ++i) {
    const CameraConfig &cam = config.cameras[static_cast<std::size_t>(i)];
    const std::string folder = vxavi::serve::camera_folder(config, cam);
    EXPECT_FALSE(fs::exists(broken[static_cast<std::size_t>(i)])) << "the broken copy goes once the rebuilt one is listed";
    EXPECT_FALSE(fs::exists(folder + "/.recording"));
    const std::vector<vxavi::SegmentEntry> listed = vxavi::read_index(vxavi::serve::camera_index(config, cam));
    ASSERT_EQ(listed.size(), 1u) << cam.name;
    EXPECT_TRUE(listed[0].repaired);
    EXPECT_EQ(listed[0].frames, 50u) << cam.name;
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / listed[0].file)) << listed[0].file;
  }
  fs::remove_all(config.storage);
}

}  // namespace
