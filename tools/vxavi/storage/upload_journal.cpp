/*
 * Keeps a list of upload jobs in memory that matches what replaying a file of checksummed lines
 * would give. Opening reads the whole file, applies its good lines, cuts off the rest and reopens
 * for appending. Each later change is turned into fields, written and synced by append(), then
 * passed to the same apply() that the replay uses, so both paths build the same state. Compaction
 * rewrites the live jobs as ordinary records and swaps the file. There is no locking here:
 * Uploader holds its own mutex around its calls.
 */
#include "storage/upload_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/tool.h"
#include "storage/s3_client.h"

namespace vxavi::s3 {

namespace {

// Keeps raw tabs and newlines out of a field, so that a tab in a record can only be a separator
// and a newline can only be its end.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the field has nothing to pair with and is kept as it is; an escaped
    // character other than t or n stands for itself, which covers the doubled backslash.
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The fields {"done", "7"} become eight hex digits, a space, "done", a tab, "7" and a newline; the
// digits cover the escaped body without the newline.
std::string record_text(const std::vector<std::string> &fields) {
  std::string body;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) body += '\t';
    body += escape(fields[i]);
  }
  return md5_hex(body.data(), body.size()).substr(0, 8) + " " + body + "\n";
}

// The fields of a good record line (without its newline); empty when the check fails.
std::vector<std::string> record_fields(const std::string &line) {
  // Eight digits, the space and at least one byte of body make ten; this also keeps line[8] in
  // range.
  if (line.size() < 10 || line[8] != ' ') return {};
  const std::string body = line.substr(9);
  if (md5_hex(body.data(), body.size()).substr(0, 8) != line.substr(0, 8)) return {};
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = body.find('\t', start);
    // On the last field tab is npos, so the length is huge and substr stops at the end of the
    // body.
    fields.push_back(unescape(body.substr(start, tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Goes on after a short write from where it stopped, and retries a write that a signal
// interrupted.
void write_all(int fd, const std::string &data, const std::string &path) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path + ": cannot write the upload journal: " + std::strerror(errno));
    off += static_cast<std::size_t>(n);
  }
}

void sync_folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int d = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

}  // namespace

UploadJournal::UploadJournal(std::string path) : path_(std::move(path)) {
  std::string text;
  {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is an empty journal; open_for_append() makes it below.
    if (fd < 0 && errno != ENOENT) throw Failure(path_ + ": cannot open the upload journal: " + std::strerror(errno));
    if (fd >= 0) {
      char buf[65536];
      for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          close(fd);
          throw Failure(path_ + ": cannot read the upload journal: " + std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      close(fd);
    }
  }
  std::size_t good_end = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // cut short by a crash
    const std::vector<std::string> fields = record_fields(text.substr(start, nl - start));
    // Lines after a bad one are not looked at, even if their own checks would pass.
    if (fields.empty()) break;
    apply(fields);
    start = nl + 1;
    good_end = start;
  }
  if (good_end < text.size()) {
    // A mark rather than a tally: it is 1 however many lines are dropped.
    damaged_ = 1;
    // What follows a damaged record was never acknowledged to anyone: appends go after the last
    // good one.
    if (truncate(path_.c_str(), static_cast<off_t>(good_end)) != 0)
      throw Failure(path_ + ": cannot cut the damaged end off the upload journal: " + std::strerror(errno));
  }
  open_for_append();
}

UploadJournal::~UploadJournal() {
  if (fd_ >= 0) close(fd_);
}

void UploadJournal::open_for_append() {
  // After a compaction the old descriptor still refers to the replaced file, so appends through it
  // would not reach the journal now at path_.
  if (fd_ >= 0) close(fd_);
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw Failure(path_ + ": cannot open the upload journal: " + std::strerror(errno));
  sync_folder_of(path_);  // a journal just made is found after a crash
}

// The pointer leads into jobs_ and holds only until that vector grows or is replaced.
UploadJob *UploadJournal::find(uint64_t id) {
  for (UploadJob &j : jobs_)
    if (j.id == id) return &j;
  return nullptr;
}

void UploadJournal::apply(const std::vector<std::string> &f) {
  const std::string &kind = f[0];
  try {
    if (kind == "next" && f.size() >= 2) {
      // Compaction drops done jobs and their ids with them; this record keeps the counter from
      // falling back. With ids 1 to 70 all done and dropped, "next 71" makes the next job 71, not
      // 1.
      next_id_ = std::max<uint64_t>(next_id_, std::stoull(f[1]));
      return;
    }
    if (kind == "queued" && f.size() >= 8) {
      // Filled apart and pushed last, so a number that fails to parse leaves no half-made job in
      // the list.
      UploadJob j;
      j.id = std::stoull(f[1]);
      j.path = f[2];
      j.key = f[3];
      j.size = std::stoull(f[4]);
      j.index_key = f[5];
      j.index_line = f[6];
      j.remove_local = f[7] == "remove";
      next_id_ = std::max(next_id_, j.id + 1);
      jobs_.push_back(std::move(j));
      return;
    }
    if (f.size() < 2) return;
    UploadJob *j = find(std::stoull(f[1]));
    if (j == nullptr) return;
    if (kind == "multipart" && f.size() >= 3) {
      j->upload_id = f[2];
    } else if (kind == "uploaded" && f.size() >= 3) {
      j->uploaded = true;
      // A stored object leaves no multipart upload to abort on a restart.
      j->upload_id.clear();
      j->etag = f[2];
    } else if (kind == "indexed") {
      j->indexed = true;
    } else if (kind == "done") {
      // Counted once per job even if the record repeats, since compaction subtracts this count
      // from jobs_.size().
      if (!j->done) ++done_count_;
      j->done = true;
    }
  } catch (const std::exception &) {
    // a number that does not parse: a record of a later version; skipped
  }
}

// Disk first, memory second: if the write or the sync throws, jobs_ still shows the state before
// the change.
void UploadJournal::append(const std::vector<std::string> &fields) {
  write_all(fd_, record_text(fields), path_);
  if (fdatasync(fd_) != 0) throw Failure(path_ + ": cannot sync the upload journal: " + std::strerror(errno));
  apply(fields);
}

std::vector<UploadJob> UploadJournal::pending() const {
  std::vector<UploadJob> out;
  for (const UploadJob &j : jobs_)
    if (!j.done) out.push_back(j);
  return out;
}

// A job already uploaded but not done adds nothing here, though pending() still lists it.
uint64_t UploadJournal::pending_bytes() const {
  uint64_t n = 0;
  for (const UploadJob &j : jobs_)
    if (!j.done && !j.uploaded) n += j.size;
  return n;
}

// Compares the strings exactly, so the path must be spelled as it was when queued.
bool UploadJournal::pending_path(const std::string &path) const {
  for (const UploadJob &j : jobs_)
    if (!j.done && j.path == path) return true;
  return false;
}

// Any id the caller set is overwritten; next_id_ itself moves on when apply() handles the record.
UploadJob UploadJournal::add(UploadJob job) {
  job.id = next_id_;
  append({"queued", std::to_string(job.id), job.path, job.key, std::to_string(job.size), job.index_key,
          job.index_line, job.remove_local ? "remove" : "keep"});
  return *find(job.id);
}

// An empty upload_id forgets the earlier upload, as Uploader records after aborting one.
void UploadJournal::multipart_started(uint64_t id, const std::string &upload_id) {
  append({"multipart", std::to_string(id), upload_id});
}
void UploadJournal::uploaded(uint64_t id, const std::string &etag) { append({"uploaded", std::to_string(id), etag}); }
void UploadJournal::indexed(uint64_t id) { append({"indexed", std::to_string(id)}); }
void UploadJournal::done(uint64_t id) { append({"done", std::to_string(id)}); }

void UploadJournal::compact_if_worth_it() {
  const std::size_t live = jobs_.size() - done_count_;
  // 64 done and 64 live is rewritten; 64 done and 65 live waits, as does anything below 64 done.
  if (done_count_ < 64 || done_count_ < live) return;
  std::string text = record_text({"next", std::to_string(next_id_)});
  std::vector<UploadJob> keep;
  for (const UploadJob &j : jobs_) {
    if (j.done) continue;
    // The queued record has to come first, because apply() ignores records for an id it does not
    // know.
    text += record_text({"queued", std::to_string(j.id), j.path, j.key, std::to_string(j.size), j.index_key,
                         j.index_line, j.remove_local ? "remove" : "keep"});
    if (!j.upload_id.empty()) text += record_text({"multipart", std::to_string(j.id), j.upload_id});
    if (j.uploaded) text += record_text({"uploaded", std::to_string(j.id), j.etag});
    if (j.indexed) text += record_text({"indexed", std::to_string(j.id)});
    keep.push_back(j);
  }
  // Beside the journal, so that the rename stays within one folder.
  const std::string tmp = path_ + ".new";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure(tmp + ": cannot write the upload journal: " + std::strerror(errno));
  try {
    write_all(fd, text, tmp);
  } catch (...) {
    close(fd);
    unlink(tmp.c_str());
    throw;
  }
  // Synced before the rename, so that the journal's name never leads to contents that a crash
  // could still lose.
  if (fsync(fd) != 0) {
    close(fd);
    unlink(tmp.c_str());
    throw Failure(tmp + ": cannot sync the upload journal: " + std::strerror(errno));
  }
  close(fd);
  // The old journal stays whole until the new one has replaced it in one rename.
  if (rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    throw Failure(path_ + ": cannot replace the upload journal: " + std::strerror(errno));
  }
  sync_folder_of(path_);
  // Memory changes only after the swap; a failure before it leaves the jobs and the count as they
  // were.
  jobs_ = std::move(keep);
  done_count_ = 0;
  open_for_append();
}

}  // namespace vxavi::s3
