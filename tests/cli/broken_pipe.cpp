// A test that writes into the pipe of a tool that has ended gets EPIPE from the write and reports
// it, instead of the whole test program dying of SIGPIPE. A handler rather than SIG_IGN: a caught
// signal goes back to its default action across exec, so the programs the tests start keep it.
#include <signal.h>

namespace {

void on_broken_pipe(int) {}

const bool installed = [] {
  struct sigaction action = {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}();

}  // namespace
