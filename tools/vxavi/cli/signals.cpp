#include "cli/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

namespace {

volatile sig_atomic_t g_stop_signal = 0;
// The unfinished output a second signal removes; set and cleared with the stop signals blocked.
char g_unfinished[4096] = {};

// Only async-signal-safe calls: the first signal is noted, a second one gets the default action
// (the process ends as killed by it).
void on_stop_signal(int signal) {
  if (g_stop_signal != 0) {
    if (g_unfinished[0] != 0) ::unlink(g_unfinished);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  g_stop_signal = signal;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return g_stop_signal; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

namespace {

// The stop signals blocked for a scope; they are let through only inside ppoll, so that one that
// comes between checking the flag and waiting for input cannot leave the wait blocked.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &outside_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &outside_, nullptr); }
  const sigset_t *outside() const { return &outside_; }

 private:
  sigset_t outside_;
};

}  // namespace

void remove_on_second_signal(const char *path) {
  StopSignalsBlocked blocked;
  const std::size_t n = path == nullptr ? 0 : std::strlen(path);
  if (n >= sizeof g_unfinished) {
    g_unfinished[0] = 0;
    return;
  }
  if (n > 0) std::memcpy(g_unfinished, path, n);
  g_unfinished[n] = 0;
}

std::size_t read_available(int fd, uint8_t *data, std::size_t n, const std::string &name) {
  StopSignalsBlocked blocked;
  while (g_stop_signal == 0) {
    pollfd p{fd, POLLIN, 0};
    if (::ppoll(&p, 1, nullptr, blocked.outside()) < 0) {
      if (errno == EINTR) continue;
      throw Failure("cannot read " + name + ": " + std::strerror(errno));
    }
    const ssize_t r = ::read(fd, data, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR && errno != EAGAIN) throw Failure("cannot read " + name + ": " + std::strerror(errno));
  }
  return 0;
}

std::size_t read_until_full(int fd, uint8_t *data, std::size_t n, const std::string &name) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t r = read_available(fd, data + got, n - got, name);
    if (r == 0) break;  // the end of the input or a stop signal
    got += r;
  }
  return got;
}

}  // namespace vxavi
