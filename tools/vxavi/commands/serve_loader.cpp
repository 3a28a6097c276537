// vxavi serve runs in the module libvxavi_serve.so, loaded only for that command.
#include <dlfcn.h>

#include "cli/tool.h"
#include "commands/export_module.h"
#include "commands/serve_module.h"

namespace vxavi {

int run_serve_command(const serve::ServeOptions &o) {
  auto *entry = reinterpret_cast<ServeEntry>(dlsym(tool_module("libvxavi_serve.so", "serve"), kServeEntryName));
  if (entry == nullptr) throw Failure("the serve module has no entry point");
  return entry(&o);
}

}  // namespace vxavi
