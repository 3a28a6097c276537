// Loading the export module: everything that needs libav lives there, so that other commands
// (and serve until a viewer asks for a picture) never load it.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "cli/tool.h"
#include "commands/export_module.h"

namespace vxavi {

void *tool_module(const char *file, const char *what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string tried;
  for (const char *dir : {"../lib/vxavi", VXAVI_INSTALLED_MODULE_DIR}) {
    const fs::path path = exe.parent_path() / dir / file;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    tried += std::string(tried.empty() ? "" : "; ") + dlerror();
  }
  throw Failure(std::string("cannot load the ") + what + " module: " + tried);
}

void *export_module() {
  static std::mutex m;
  static void *module = nullptr;
  std::lock_guard<std::mutex> lock(m);
  // Never unloaded: libavcodec keeps state until the process ends.
  if (module == nullptr) module = tool_module("libvxavi_export.so", "export");
  return module;
}

std::unique_ptr<LiveMuxer> new_live_muxer(LivePieceSink sink, bool recorded) {
  auto *entry = reinterpret_cast<LiveMuxerEntry>(dlsym(export_module(), kLiveMuxerEntryName));
  if (entry == nullptr) throw Failure("the export module has no live muxer");
  return std::unique_ptr<LiveMuxer>(entry(std::move(sink), recorded));
}

}  // namespace vxavi
