// The uploader: a thread that takes the journal's jobs in order and carries each through its
// steps (object stored and checked, index line object stored, local file removed), recording
// each step in the journal before the next one; failures are retried with backoff while the
// spool keeps what waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "storage/s3_client.h"
#include "storage/upload_journal.h"

namespace vxavi::s3 {

struct UploaderOptions {
  std::string bucket;
  // The local index the jobs' lines belong to: a stored file named below its folder is removed
  // as retention removes a listed file (its folders reached without links); empty, or a file
  // named elsewhere: checked in its own folder. Either way by the identity its line recorded.
  std::string index;
  uint64_t part_size = kMinPartSize;
  int64_t backoff_min_ms = 500;
  int64_t backoff_max_ms = 30000;
  // Where warnings go (default: vxavi::warn).
  std::function<void(const std::string &)> warn;
  // Called after each step a job takes ("multipart", "part", "uploaded", "indexed", "removed",
  // "done"), and after the network part of a step before its record ("stored"): where the
  // journal's tests simulate a crash.
  std::function<void(const char *step, const UploadJob &job)> after_step;
  // Called when a job is done (from the uploader's thread).
  std::function<void(const UploadJob &job)> on_done;
};

struct UploaderStats {
  uint64_t uploaded = 0;        // jobs done by this process
  uint64_t uploaded_bytes = 0;
  uint64_t failures = 0;        // tries that failed
  uint64_t outages = 0;         // runs of failures
  bool failing = false;         // the last try failed
  int64_t outage_ms = 0;        // time spent failing, the current run included
  uint64_t pending = 0;         // jobs not done
  uint64_t pending_bytes = 0;   // their bytes not yet stored
  std::string last_error;
};

class Uploader {
 public:
  Uploader(UploadJournal &journal, Settings settings, UploaderOptions options);
  ~Uploader();
  Uploader(const Uploader &) = delete;
  Uploader &operator=(const Uploader &) = delete;

  // Starts the thread; the jobs the journal holds from before go first.
  void start();
  // Queues a job (recorded in the journal before this returns).
  UploadJob enqueue(UploadJob job);
  // Waits until no job is pending; false when give_up() said to stop first (checked about
  // every 100 ms) or the thread ended.
  bool drain(const std::function<bool()> &give_up);
  // Stops the thread after the step it is in; what is pending stays in the journal.
  void stop();
  UploaderStats stats() const;
  // Whether the file at path (absolute, normalised) is in a job not done: not yet in the bucket,
  // or not yet checked there.
  bool waiting(const std::string &path) const;

  // Carries every pending job as far as it gets in the calling thread, each tried once; true
  // when none is left. For a replay without a thread.
  bool run_pending_once();

 private:
  void loop();
  // One job through its remaining steps; throws on a failed step.
  void carry(UploadJob job, Client &client);
  void step(const char *name, const UploadJob &job);
  void failed(const UploadJob &job, const std::string &why);
  void succeeded();

  UploadJournal &journal_;
  Settings settings_;
  UploaderOptions o_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread thread_;
  bool stopping_ = false;
  bool running_ = false;
  UploaderStats stats_;
  int64_t outage_start_ms_ = -1;
};

}  // namespace vxavi::s3
