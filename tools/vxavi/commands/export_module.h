// The entry point of the export module (libvxavi_export.so). It reports its own failures on
// standard error and returns the exit status.
#pragma once

#include "cli/tool.h"

namespace vxavi {

using ExportEntry = int (*)(const ExportOptions *options);
constexpr const char *kExportEntryName = "vxavi_export_main";

}  // namespace vxavi
