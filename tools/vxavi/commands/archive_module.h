// The entry point of the archive module (libvxavi_archive.so): record --s3's segment archive over
// the storage stage, loaded only when --s3 is given.
#pragma once

#include <memory>
#include <string>

#include "cli/tool.h"
#include "output/record_archive.h"

namespace vxavi {

// The archive, or null with the reason in *error (no exception crosses the entry point).
using RecordArchiveEntry = RecordArchive *(*)(const RecordOptions *o, std::string *error);
constexpr const char *kRecordArchiveEntryName = "vxavi_record_archive";

// The archive of o.s3 with its hooks set in o; null without --s3. Throws Failure when the module
// cannot be loaded or the archive cannot start (the message names the bucket and the server's
// answer).
std::unique_ptr<RecordArchive> open_record_archive(RecordOptions &o);

}  // namespace vxavi
