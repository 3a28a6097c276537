// Recording a camera stream with the library the way a camera's client feeds it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/camera_stream.h"
#include "vx_avi/recording.h"

namespace vxtest {

// Records `stream` into `path` in writes of `piece` bytes, a prime so packet boundaries never line
// up with them; what closing prints is kept off the test's output. False when the file could not
// be opened.
inline bool record_with_library(const std::string &path, const Bytes &stream, size_t piece = 4093) {
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  if (rec == nullptr) return false;
  for (size_t pos = 0; pos < stream.size(); pos += piece)
    AVI_API_Write(rec, stream.data() + pos, static_cast<int32_t>(std::min(piece, stream.size() - pos)));
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  return true;
}

}  // namespace vxtest
