#include "platform/platform.h"

#if defined(_WIN32)
// Declared here rather than taken from <windows.h>: this is the one kernel32 call the library makes.
extern "C" __declspec(dllimport) void __stdcall OutputDebugStringA(const char *text);
#endif

namespace vx::platform {

void debug_output(const char *text) {
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  std::fputs(text, stderr);
  std::fflush(stderr);
#endif
}

}  // namespace vx::platform
