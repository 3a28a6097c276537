// Arbitrary bytes as an upload journal, as an s3:// location and as the name of an index object.
// Opening never crashes and keeps only whole, checked records; a job added after them reads back
// field for field on the next open; an index object name that parses names the same instant
// when made again from what it gave.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/tool.h"
#include "fuzz_support.h"
#include "storage/s3_settings.h"
#include "storage/segment_archive.h"
#include "storage/upload_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string path = "/tmp/vx_upload_journal_fuzz_" + std::to_string(getpid());
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    vxavi::s3::UploadJob added;
    {
      vxavi::s3::UploadJournal j(path);
      for (const vxavi::s3::UploadJob &p : j.pending()) VXFUZZ_CHECK(!p.done);
      vxavi::s3::UploadJob job;
      job.path = text.substr(0, 64);
      job.key = text.substr(std::min<size_t>(size, 64), 64);
      job.size = size;
      job.index_line = text;
      added = j.add(job);
    }
    vxavi::s3::UploadJournal again(path);
    VXFUZZ_CHECK(again.damaged_at_open() == 0);
    bool found = false;
    for (const vxavi::s3::UploadJob &p : again.pending())
      if (p.id == added.id) {
        found = true;
        VXFUZZ_CHECK(p.path == added.path && p.key == added.key && p.index_line == added.index_line);
        VXFUZZ_CHECK(p.size == added.size && !p.uploaded);
      }
    VXFUZZ_CHECK(found);
  } catch (const vxavi::Failure &) {
    // a journal that cannot be written here
  }
  std::remove(path.c_str());

  try {
    const vxavi::s3::Location l = vxavi::s3::parse_location(text);
    VXFUZZ_CHECK(vxavi::s3::parse_location(l.url()).bucket == l.bucket);
  } catch (const vxavi::Failure &) {
  }
  int64_t ms = 0;
  std::string name;
  if (vxavi::s3::parse_index_object_name(text, &ms, &name)) {
    const vxavi::s3::Location where{"bucket", ""};
    const std::string made = vxavi::s3::index_object_key(where, ms, name);
    int64_t again_ms = 0;
    std::string again_name;
    VXFUZZ_CHECK(vxavi::s3::parse_index_object_name(made.substr(6), &again_ms, &again_name));
    VXFUZZ_CHECK(again_ms == ms);
  }
  return 0;
}
