// record --s3 loads the archive module (libvxavi_archive.so) for its segment archive.
#include <dlfcn.h>

#include "commands/archive_module.h"
#include "commands/export_module.h"

namespace vxavi {

std::unique_ptr<RecordArchive> open_record_archive(RecordOptions &o) {
  if (o.s3.empty()) return nullptr;
  // Never unloaded: libcurl and libcrypto keep their global state until the process ends.
  auto *entry = reinterpret_cast<RecordArchiveEntry>(dlsym(tool_module("libvxavi_archive.so", "archive"), kRecordArchiveEntryName));
  if (entry == nullptr) throw Failure("the archive module has no entry point");
  std::string error;
  std::unique_ptr<RecordArchive> archive(entry(&o, &error));
  if (!archive) throw Failure(error);
  RecordArchive *to = archive.get();
  o.segment_closing = [to](SegmentEntry &e, const std::string &path) { return to->closing(e, path); };
  o.segment_closed = [to](const SegmentEntry &e, const std::string &path, const std::string &line) {
    to->closed(e, path, line);
  };
  return archive;
}

}  // namespace vxavi
