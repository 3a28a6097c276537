// The entry point of the serve module (libvxavi_serve.so): serve brings Boost.Asio/Beast and
// toml++ with it, which no other command needs. It reports its own failures on standard error
// and returns the exit status: 2 for a configuration that cannot be used, 1 for a failure.
#include <cstdio>
#include <exception>

#include "cli/tool.h"
#include "commands/serve_module.h"
#include "serve/serve.h"

extern "C" __attribute__((visibility("default"))) int vxavi_serve_main(const vxavi::serve::ServeOptions *options) {
  try {
    return vxavi::serve::run_serve(*options);
  } catch (const vxavi::serve::ConfigError &e) {
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 2;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 1;
  }
}
