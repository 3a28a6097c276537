// The upload queue as a journal on disk: every change of a job is one record appended with one
// write and made durable (fdatasync) before the step it allows is taken, so that a process
// killed at any moment leaves a journal from which a restart finishes what was pending, in
// order, without storing a segment under a second name or losing one.
//
// A record is one line: the first 8 hex digits of the MD5 of the rest, a space, the record's
// kind and its fields separated by tabs (tab, newline and backslash escaped). A line cut short
// by a crash, or whose check fails, ends the journal there; the next append goes after the last
// good record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi::s3 {

// One segment on its way to the bucket.
struct UploadJob {
  uint64_t id = 0;          // in the order queued
  std::string path;         // the local file
  std::string key;          // its object
  uint64_t size = 0;        // its size when queued
  std::string index_key;    // the object of its index line (empty: none)
  std::string index_line;   // that object's contents
  bool remove_local = true; // the local file goes once the bucket holds it

  // How far it got.
  std::string upload_id;    // a multipart upload begun and not finished
  bool uploaded = false;    // the object is stored and checked
  std::string etag;
  bool indexed = false;     // its index line object is stored
  bool done = false;        // and the local file is removed (or kept)
};

class UploadJournal {
 public:
  // Opens the journal at path (made when missing) and replays it. Throws Failure when it cannot
  // be opened or written.
  explicit UploadJournal(std::string path);
  ~UploadJournal();
  UploadJournal(const UploadJournal &) = delete;
  UploadJournal &operator=(const UploadJournal &) = delete;

  const std::string &path() const { return path_; }
  // The jobs not done, oldest first.
  std::vector<UploadJob> pending() const;
  // Every job the journal still holds (the done ones until a compaction drops them).
  const std::vector<UploadJob> &jobs() const { return jobs_; }
  uint64_t pending_bytes() const;
  // Records a new job (its id assigned here) and returns it.
  UploadJob add(UploadJob job);
  void multipart_started(uint64_t id, const std::string &upload_id);
  void uploaded(uint64_t id, const std::string &etag);
  void indexed(uint64_t id);
  void done(uint64_t id);
  // Whether a file or a key is in a job not done (the spool's files are not the user's).
  bool pending_path(const std::string &path) const;
  // Records dropped at open because they were cut short or damaged.
  std::size_t damaged_at_open() const { return damaged_; }

  // Rewrites the journal with only the jobs not done (a new file renamed over the old one) once
  // the done ones outnumber them; called after each job is done.
  void compact_if_worth_it();

 private:
  void append(const std::vector<std::string> &fields);
  void apply(const std::vector<std::string> &fields);
  void open_for_append();
  UploadJob *find(uint64_t id);

  std::string path_;
  int fd_ = -1;
  std::vector<UploadJob> jobs_;  // every job the journal holds, oldest first
  uint64_t next_id_ = 1;
  std::size_t done_count_ = 0;
  std::size_t damaged_ = 0;
};

}  // namespace vxavi::s3
