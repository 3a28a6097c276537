// vxavi export runs in the module libvxavi_export.so, loaded only for that command.
#include "commands/export_module.h"
#include "cli/tool.h"

#include <dlfcn.h>

namespace vxavi {

int run_export(const ExportOptions &o) {
  auto *entry = reinterpret_cast<ExportEntry>(dlsym(export_module(), kExportEntryName));
  if (entry == nullptr) throw Failure("the export module has no entry point");
  return entry(&o);
}

}  // namespace vxavi
