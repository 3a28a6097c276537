#include "storage/uploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "input/segment_index.h"
#include "output/retention.h"

namespace vxavi::s3 {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool file_missing(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The local file of a stored segment, removed by the identity (device, inode and size) its index
// line recorded when it was made, never by its name alone.
RemovalResult remove_stored_file(const std::string &index, const UploadJob &job) {
  const std::vector<SegmentEntry> e = parse_index(job.index_line);
  if (e.size() != 1 || !e[0].id.known()) return {Removal::kNotOurs, "its index line records no identity"};
  if (!index.empty() && plain_parts(e[0].file)) return remove_listed_file(index, e[0]);
  const std::filesystem::path p(job.path);
  FolderRef folder;
  try {
    folder = open_folder(p.parent_path().string(), false);
  } catch (const Failure &f) {
    if (file_missing(job.path)) return {Removal::kMissing, "it is gone"};
    return {Removal::kFailed, f.what()};
  }
  return remove_identical(*folder, p.filename().string(), e[0].id, e[0].bytes);
}

}  // namespace

Uploader::Uploader(UploadJournal &journal, Settings settings, UploaderOptions options)
    : journal_(journal), settings_(std::move(settings)), o_(std::move(options)) {
  if (!o_.warn) o_.warn = [](const std::string &m) { vxavi::warn(m); };
}

Uploader::~Uploader() { stop(); }

void Uploader::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void Uploader::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

UploadJob Uploader::enqueue(UploadJob job) {
  UploadJob added;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added = journal_.add(std::move(job));
  }
  wake_.notify_all();
  return added;
}

UploaderStats Uploader::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  UploaderStats s = stats_;
  s.pending = journal_.pending().size();
  s.pending_bytes = journal_.pending_bytes();
  if (outage_start_ms_ >= 0) s.outage_ms += now_ms() - outage_start_ms_;
  return s;
}

bool Uploader::waiting(const std::string &path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_.pending_path(path);
}

bool Uploader::drain(const std::function<bool()> &give_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (journal_.pending().empty()) return true;
    if (!running_ || (give_up && give_up())) return false;
    idle_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void Uploader::step(const char *name, const UploadJob &job) {
  if (o_.after_step) o_.after_step(name, job);
}

void Uploader::carry(UploadJob job, Client &client) {
  if (!job.uploaded) {
    if (!job.upload_id.empty()) {
      // A multipart upload begun before a crash or a failure: its parts are dropped and the object
      // stored again from the start (the key is the same, so the bucket lists it once).
      client.abort_multipart(o_.bucket, job.key, job.upload_id);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.multipart_started(job.id, "");
      }
      step("aborted", job);
    }
    if (file_missing(job.path)) {
      // Gone before the bucket had it: removed by someone else. The bucket may hold it from a try
      // whose record was lost; otherwise there is nothing left to store.
      const std::optional<ObjectInfo> there = client.head(o_.bucket, job.key);
      std::lock_guard<std::mutex> lock(mutex_);
      if (there && there->size == job.size) {
        journal_.uploaded(job.id, there->etag);
      } else {
        o_.warn(job.path + ": removed before it reached s3://" + o_.bucket + "/" + job.key +
                "; it is not in the bucket");
        journal_.done(job.id);
        return;
      }
    } else {
      const ObjectInfo o = upload_file(client, o_.bucket, job.key, job.path, o_.part_size, [&](const std::string &id) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          journal_.multipart_started(job.id, id);
        }
        job.upload_id = id;
        step("multipart", job);
      });
      step("stored", job);
      std::lock_guard<std::mutex> lock(mutex_);
      journal_.uploaded(job.id, o.etag);
      stats_.uploaded_bytes += o.size;
    }
    job.uploaded = true;
    step("uploaded", job);
  }
  if (!job.indexed) {
    if (!job.index_key.empty()) {
      client.put_bytes(o_.bucket, job.index_key, job.index_line, "application/json");
      step("stored", job);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      journal_.indexed(job.id);
    }
    job.indexed = true;
    step("indexed", job);
  }
  if (job.remove_local) {
    const RemovalResult r = remove_stored_file(o_.index, job);
    if (r.outcome == Removal::kFailed)
      throw Failure(job.path + ": stored in the bucket, but cannot be removed: " + r.why);
    // A file put at that name since is someone else's: it stays.
    if (r.outcome == Removal::kNotOurs)
      o_.warn(job.path + ": stored in the bucket; the file there now is left alone: " + r.why);
    step("removed", job);
  }
  // The keep rules run before the job counts as done: an uploader that drained has applied them
  // (a crash in between leaves the job to do again, which stores the same key once more).
  if (o_.on_done) o_.on_done(job);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.done(job.id);
    ++stats_.uploaded;
    journal_.compact_if_worth_it();
  }
  job.done = true;
  step("done", job);
}

void Uploader::failed(const UploadJob &job, const std::string &why) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.failures;
  stats_.last_error = why;
  if (!stats_.failing) {
    stats_.failing = true;
    ++stats_.outages;
    outage_start_ms_ = now_ms();
    o_.warn("cannot store " + job.path + ": " + why + "; retrying with backoff, " +
            std::to_string(journal_.pending().size()) + " segment(s) of " + std::to_string(journal_.pending_bytes()) +
            " bytes wait in the spool");
  }
}

void Uploader::succeeded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stats_.failing) return;
  stats_.failing = false;
  const int64_t lasted = now_ms() - outage_start_ms_;
  stats_.outage_ms += lasted;
  outage_start_ms_ = -1;
  o_.warn("s3://" + o_.bucket + " takes uploads again after " + std::to_string(lasted / 1000) + " s; " +
          std::to_string(journal_.pending().size()) + " segment(s) still wait");
}

bool Uploader::run_pending_once() {
  Client client(settings_);
  std::vector<UploadJob> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs = journal_.pending();
  }
  for (const UploadJob &j : jobs) {
    try {
      carry(j, client);
      succeeded();
    } catch (const Failure &e) {
      failed(j, e.what());
      return false;  // in order: a later one waits for this one
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_.pending().empty();
}

void Uploader::loop() {
  Client client(settings_);
  int64_t backoff = o_.backoff_min_ms;
  for (;;) {
    UploadJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return;
        const std::vector<UploadJob> p = journal_.pending();
        if (!p.empty()) {
          job = p.front();
          break;
        }
        idle_.notify_all();
        wake_.wait(lock);
      }
    }
    try {
      carry(job, client);
      succeeded();
      backoff = o_.backoff_min_ms;
    } catch (const Failure &e) {
      failed(job, e.what());
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(backoff), [this] { return stopping_; });
      backoff = std::min(backoff * 2, o_.backoff_max_ms);
    }
    idle_.notify_all();
  }
}

}  // namespace vxavi::s3
