#include <gtest/gtest.h>

#include "avi/avi_errors.h"
#include "avi/avi_output.h"
#include "support/test_files.h"

using namespace vx::avi;

TEST(AviOutput, NewFileIsHeaderAreaOfZeros) {
  const std::string path = vxtest::temp_path("new.avi");
  AviOutput *out = AVI_create_output_file(path.c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->position, 2048);
  std::fflush(out->file);
  const auto bytes = vxtest::read_file(path);
  EXPECT_EQ(bytes, std::vector<uint8_t>(2048, 0));
  AVI_release_output(out);
}
