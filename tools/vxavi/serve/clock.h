// The clocks serve reads: the system clock for names and index times, a steady one for waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace vxavi::serve {

inline int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vxavi::serve
