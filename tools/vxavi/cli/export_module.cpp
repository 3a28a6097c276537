// Loading the export module: everything that needs libav lives there, so that other commands
// (and serve until a viewer asks for a picture) never load it.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "cli/tool.h"
#include "commands/export_module.h"

namespace vxavi {

void *export_module() {
  static std::mutex m;
  static void *module = nullptr;
  std::lock_guard<std::mutex> lock(m);
  if (module != nullptr) return module;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string tried;
  for (const char *dir : {"../lib/vxavi", VXAVI_INSTALLED_MODULE_DIR}) {
    const fs::path path = exe.parent_path() / dir / "libvxavi_export.so";
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    tried += std::string(tried.empty() ? "" : "; ") + dlerror();
  }
  if (module == nullptr) throw Failure("cannot load the export module: " + tried);
  // Never unloaded: libavcodec keeps state until the process ends.
  return module;
}

std::unique_ptr<LiveMuxer> new_live_muxer(LivePieceSink sink) {
  auto *entry = reinterpret_cast<LiveMuxerEntry>(dlsym(export_module(), kLiveMuxerEntryName));
  if (entry == nullptr) throw Failure("the export module has no live muxer");
  return std::unique_ptr<LiveMuxer>(entry(std::move(sink)));
}

}  // namespace vxavi
