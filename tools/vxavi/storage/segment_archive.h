// A recording's segments tiered to a bucket: each closed segment is queued in the upload journal
// under PREFIX/ + its name as the index gives it, its index line goes to PREFIX/index/ as one object named by the
// segment's start (UTC), so that a listing by prefix is in time order, and the keep rules apply
// to the objects this recorder's index lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "output/segments.h"
#include "storage/s3_settings.h"
#include "storage/uploader.h"

namespace vxavi::s3 {

struct ArchiveOptions {
  Location where;
  // Keys are PREFIX/ + the file's path relative to this folder (serve's storage, so that a
  // camera's segments go under PREFIX/NAME/...); empty: PREFIX/ + the path as the pattern made it.
  std::string key_base;
  // Where the index lines go (PREFIX/index/ of this location; empty bucket: where's).
  Location index_where;
  std::string endpoint_option;  // --s3-endpoint (empty: the environment's)
  std::string index;            // the local index (the journal lives beside it)
  bool keep_local = false;
  // Stored segments' local copies kept up to this many bytes in all, the oldest removed first
  // (by identity, and only once the bucket holds them); 0: none kept unless keep_local.
  uint64_t cache_bytes = 0;
  KeepRules keep;               // applied to the objects
  uint64_t spool_max = 0;       // 0: no limit
  bool quiet = false;           // no warnings
  UploaderOptions uploader;     // bucket is filled in; its warn (default vxavi::warn) says everything
};

// PREFIX/index/20261226T100003.000Z-NAME.json: the object of a segment's index line; NAME is the
// segment's key below the prefix with '/' as '_'.
std::string index_object_key(const Location &where, int64_t start_ms, const std::string &segment_key);
// The object of a line that marks a segment removed at ms.
std::string removal_object_key(const Location &where, int64_t at_ms, const std::string &segment_key);
// 20261226T100003.000Z: how index object names give a time (UTC, so that they sort by it).
std::string utc_name_stamp(int64_t ms);
// The start (ms) and NAME of an index object's name below PREFIX/index/ ("removed-NAME" for a
// removal mark); false for a name of another kind.
bool parse_index_object_name(const std::string &tail, int64_t *ms, std::string *name);

class SegmentArchive {
 public:
  // Takes the settings from the environment, checks that the bucket takes our credentials (a
  // Failure names the bucket and the server's answer), opens the journal and starts the
  // uploader, which first finishes what an earlier run left pending.
  explicit SegmentArchive(ArchiveOptions o);
  ~SegmentArchive();

  // The hooks of record's segment run.
  bool closing(SegmentEntry &entry, const std::string &path);
  void closed(const SegmentEntry &entry, const std::string &path, const std::string &line);

  // Waits until nothing is pending or give_up() says stop; true when drained.
  bool finish(const std::function<bool()> &give_up);
  UploaderStats stats() const { return uploader_->stats(); }
  // Whether a segment file waits for the bucket (any thread): nothing may remove it locally.
  bool waiting(const std::string &path) const;
  uint64_t objects_removed() const { return objects_removed_; }
  const std::string &journal_path() const { return journal_->path(); }

  // The key a segment file is stored under (before a taken key gets a number).
  std::string key_for(const std::string &path) const;

 private:
  void apply_keep_rules(const UploadJob &done);
  // The cache's bound, after a stored segment joined it (uploader's thread).
  void trim_cache();
  void say(const std::string &message) const;

  ArchiveOptions o_;
  Settings settings_;
  std::unique_ptr<UploadJournal> journal_;
  std::unique_ptr<Uploader> uploader_;
  std::unique_ptr<Client> remover_;  // used from the uploader's thread only
  std::set<std::string> keys_;       // keys this recorder's index or journal holds
  std::vector<SegmentEntry> tracked_;  // stored segments the keep rules may remove, oldest first
  std::vector<std::string> tracked_keys_;
  std::vector<SegmentEntry> cached_;  // local copies of stored segments kept by the cache, oldest first
  uint64_t cached_bytes_ = 0;
  std::atomic<uint64_t> objects_removed_{0};
  std::unique_ptr<std::mutex> closing_mutex_;
};

}  // namespace vxavi::s3
