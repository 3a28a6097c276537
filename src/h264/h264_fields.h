// The header field reader is shared with H.265 (annexb/field_reader.h); H.264 sources name it here.
#pragma once

#include "annexb/field_reader.h"

namespace vx::h264 {
using annexb::FieldReader;
}  // namespace vx::h264
