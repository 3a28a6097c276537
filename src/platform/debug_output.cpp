#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
// Declared here rather than taken from <windows.h>: this is the one kernel32 call the library makes.
extern "C" __declspec(dllimport) void __stdcall OutputDebugStringA(const char *text);
#endif

namespace vx::platform {

void debug_output(const char *text) {
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  // No debugger listens on Linux: the line goes to standard error only when asked for, so that a
  // program using the library keeps its standard error to itself.
  const char *wanted = std::getenv("VX_AVI_DEBUG");
  if (wanted == nullptr || *wanted == '\0') return;
  std::fputs(text, stderr);
  std::fflush(stderr);
#endif
}

}  // namespace vx::platform
