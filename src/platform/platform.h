// The few services the library takes from its host system.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vx::platform {

// Sends one line of text to the system debugger: OutputDebugStringA on Windows; elsewhere standard
// error, and only when the environment variable VX_AVI_DEBUG is set to a non-empty value.
void debug_output(const char *text);

// Sets the size of an open file, cutting off or zero-extending it. Flushes the stream first.
// Returns 0 on success, -1 on failure.
int set_file_size(std::FILE *file, int64_t size);

// Whether something exists at path (a file, a folder, anything the system can look up).
bool file_exists(const char *path);

}  // namespace vx::platform
