// record --s3's segment archive as record sees it: the hooks of its segment run, the wait at the
// end, and what it says of the run. The archive itself (storage/: the S3 client with libcurl,
// libcrypto and the thirty libraries behind them) lives in the module libvxavi_archive.so, loaded
// only when --s3 is given (commands/archive_module.h), so that no other recording pays for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output/segments.h"

namespace vxavi {

struct RecordOptions;

// What the archive says of a run, for record's summary.
struct ArchiveReport {
  uint64_t uploaded = 0;
  uint64_t uploaded_bytes = 0;
  uint64_t pending = 0;
  uint64_t failures = 0;
  uint64_t outages = 0;
  int64_t outage_ms = 0;
  uint64_t objects_removed = 0;
  std::string journal;  // the upload journal, which hands what is pending to the next run
};

class RecordArchive {
 public:
  virtual ~RecordArchive() = default;
  // The hooks of record's segment run (RecordOptions::segment_closing, segment_closed). They throw
  // Failure as the storage stage does.
  virtual bool closing(SegmentEntry &entry, const std::string &path) = 0;
  virtual void closed(const SegmentEntry &entry, const std::string &path, const std::string &line) = 0;
  // Waits until nothing is pending or give_up() says stop; true when drained.
  virtual bool finish(const std::function<bool()> &give_up) = 0;
  virtual ArchiveReport report() const = 0;
};

}  // namespace vxavi
