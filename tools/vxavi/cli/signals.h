// SIGINT and SIGTERM for commands that must finish their output when stopped: the first signal
// only sets a flag that the command's read loop checks; a second one ends the process at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxavi {

// Installs the handlers (without SA_RESTART, so that a read blocked on a pipe returns).
void catch_stop_signals();

// The first stop signal received (SIGINT or SIGTERM), or 0.
int stop_signal();

// "SIGINT", "SIGTERM".
std::string signal_name(int signal);

// A second stop signal removes this file before the process ends (nullptr: none); for outputs
// that are of no use unfinished. The path is copied.
void remove_on_second_signal(const char *path);

// Reads what is there of up to n bytes from fd, waiting for at least one byte, the end of the
// input or a stop signal (0 for both). Throws Failure on a read error.
std::size_t read_available(int fd, uint8_t *data, std::size_t n, const std::string &name);

// Reads up to n bytes from fd, waiting until n bytes, the end of the input or a stop signal.
// Returns the bytes read; throws Failure on a read error.
std::size_t read_until_full(int fd, uint8_t *data, std::size_t n, const std::string &name);

}  // namespace vxavi
