// vxavi export runs in the module libvxavi_export.so, loaded only for that command; it is found
// beside the tool's build folder (../lib/vxavi) or where it is installed.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "commands/export_module.h"
#include "cli/tool.h"

namespace vxavi {

int run_export(const ExportOptions &o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string tried;
  void *module = nullptr;
  for (const char *dir : {"../lib/vxavi", VXAVI_INSTALLED_MODULE_DIR}) {
    const fs::path path = exe.parent_path() / dir / "libvxavi_export.so";
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    tried += std::string(tried.empty() ? "" : "; ") + dlerror();
  }
  if (module == nullptr) throw Failure("cannot load the export module: " + tried);
  auto *entry = reinterpret_cast<ExportEntry>(dlsym(module, kExportEntryName));
  if (entry == nullptr) throw Failure("the export module has no entry point");
  // The module is never unloaded: libavcodec keeps state until the process ends.
  return entry(&o);
}

}  // namespace vxavi
