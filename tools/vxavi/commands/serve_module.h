// The entry point of the serve module (libvxavi_serve.so), loaded only for vxavi serve.
#pragma once

#include "serve/serve_options.h"

namespace vxavi {

using ServeEntry = int (*)(const serve::ServeOptions *options);
constexpr const char *kServeEntryName = "vxavi_serve_main";

// Loads the module and runs serve; the exit status.
int run_serve_command(const serve::ServeOptions &o);

}  // namespace vxavi
