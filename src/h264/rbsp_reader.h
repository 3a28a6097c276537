// The RBSP bit reader is shared with H.265 (annexb/rbsp_reader.h); H.264 sources name it here.
#pragma once

#include "annexb/rbsp_reader.h"

namespace vx::h264 {
using annexb::RbspReader;
}  // namespace vx::h264
