// The writer's last error code (one per thread) and its texts.
#pragma once

#include <cstdint>

namespace vx::avi {

enum AviError : int32_t {
  AVI_ERR_NONE = 0,
  AVI_ERR_SIZELIMIT = 1,
  AVI_ERR_OPEN = 2,
  AVI_ERR_READ = 3,
  AVI_ERR_WRITE = 4,
  AVI_ERR_WRITE_INDEX = 5,
  AVI_ERR_CLOSE = 6,
  AVI_ERR_NOT_PERM = 7,
  AVI_ERR_NO_MEM = 8,
  AVI_ERR_NO_AVI = 9,
  AVI_ERR_NO_HDRL = 10,
  AVI_ERR_NO_MOVI = 11,
  AVI_ERR_NO_VIDS = 12,
  AVI_ERR_NO_IDX = 13,
  AVI_ERR_UNKNOWN = 14,
};

constexpr int kAviErrorCount = 15;

// Set by the failing operation, never cleared. One per thread: it tells the cause of the last
// failure of the calling thread, and recordings fed from distinct threads never share it.
extern thread_local int32_t AVI_last_error;

extern const char *const AVI_error_texts[kAviErrorCount];

// The text for a code; codes outside 0 to 14 give the "Unknown Error" text.
const char *AVI_error_text(int32_t code);

}  // namespace vx::avi
