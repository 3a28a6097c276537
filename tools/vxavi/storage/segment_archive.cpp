/*
 * Moves closed recording segments into a bucket and keeps the local index and cache in step with
 * it. closing() reserves an object key, closed() then queues the upload job, and once the uploader
 * reports it done, apply_keep_rules() tracks the object, trims the cache and deletes what the keep
 * rules no longer hold. The constructor rebuilds the reserved keys, tracked objects and cache from
 * index and journal before it starts the uploader, so that a new run carries on from the last one.
 */
#include "storage/segment_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <filesystem>
#include <mutex>

#include "cli/tool.h"
#include "input/segment_index.h"
#include "output/retention.h"

namespace vxavi::s3 {

namespace {

}  // namespace

std::string utc_name_stamp(int64_t ms) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1500 ms
  // gives second -2, and the millisecond term below gives 500, so the two add up again.
  const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(((ms % 1000) + 1000) % 1000));
  return buf;
}

namespace {

// Makes one path component of a segment's key: with the prefix "cam", "cam/day1/a.mp4" becomes
// "day1_a.mp4". The prefix cut off is that of the location passed in, here the index's, which may
// differ from the segments' own.
std::string flat_name(const Location &where, const std::string &segment_key) {
  std::string name = segment_key;
  if (!where.prefix.empty() && name.rfind(where.prefix + "/", 0) == 0) name = name.substr(where.prefix.size() + 1);
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

// Empty means that the object lies in another bucket or that the entry names none; the constructor
// skips such entries.
std::string key_of_object(const std::string &object, const std::string &bucket) {
  const std::string head = "s3://" + bucket + "/";
  return object.rfind(head, 0) == 0 ? object.substr(head.size()) : std::string();
}

std::string numbered_key(const std::string &key, int n) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "-%03d", n);
  // A dot before the last slash belongs to a folder: "v1.2/seg" becomes "v1.2/seg-002", while
  // "cam/a.mp4" becomes "cam/a-002.mp4".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return key + suffix;
  return key.substr(0, dot) + suffix + key.substr(dot);
}

}  // namespace

std::string index_object_key(const Location &where, int64_t start_ms, const std::string &segment_key) {
  return where.key("index/" + utc_name_stamp(start_ms) + "-" + flat_name(where, segment_key) + ".json");
}

// Has the same stamp layout as index_object_key, so parse_index_object_name reads both; for a
// removal the name it gives starts with "removed-".
std::string removal_object_key(const Location &where, int64_t at_ms, const std::string &segment_key) {
  return where.key("index/" + utc_name_stamp(at_ms) + "-removed-" + flat_name(where, segment_key) + ".json");
}

bool parse_index_object_name(const std::string &tail, int64_t *ms, std::string *name) {
  // The stamp fills positions 0 to 19, the '-' is at 20 and the name starts at 21; with ".json"
  // that makes at least 26 characters. The size test comes first because the others index into
  // tail.
  if (tail.size() < 26 || tail[8] != 'T' || tail[15] != '.' || tail[19] != 'Z' || tail[20] != '-') return false;
  // Only digits may reach stoi below, which would throw on other text.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 16, 17, 18})
    if (tail[static_cast<std::size_t>(i)] < '0' || tail[static_cast<std::size_t>(i)] > '9') return false;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(tail.substr(at, n)); };
  std::tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  *ms = static_cast<int64_t>(timegm(&tm)) * 1000 + num(16, 3);
  *name = tail.substr(21);
  // Both outputs are already written at this point, so a caller may use them only when the result
  // is true.
  if (name->size() < 5 || name->compare(name->size() - 5, 5, ".json") != 0) return false;
  name->resize(name->size() - 5);
  return true;
}

SegmentArchive::SegmentArchive(ArchiveOptions o) : o_(std::move(o)), closing_mutex_(std::make_unique<std::mutex>()) {
  // Without a place of their own, the index records go beside the segments.
  if (o_.index_where.bucket.empty()) o_.index_where = o_.where;
  // say() calls warn without testing it, so it must be set before the first message.
  if (!o_.uploader.warn) o_.uploader.warn = [](const std::string &m) { vxavi::warn(m); };
  if (o_.index.empty()) throw Failure("--s3 needs --index: the upload journal and the objects' lines live there");
  settings_ = settings_from_environment(o_.endpoint_option);
  {
    // A refusal (wrong credentials, no such bucket) stops the recording before it starts; a
    // server that does not answer does not: the segments wait in the spool until it does.
    Client probe(settings_);
    try {
      probe.check_bucket(o_.where.bucket);
    } catch (const S3Error &e) {
      // A retryable error covers no answer and passing server trouble; only a lasting refusal
      // leaves the constructor.
      if (!e.retryable) throw;
      say(std::string(e.what()) + "; recording all the same, the segments wait in the spool");
    }
  }
  journal_ = std::make_unique<UploadJournal>(o_.index + ".uploads");
  if (journal_->damaged_at_open() != 0)
    say(journal_->path() + ": its last record was cut short (a crash while writing it); it is left out");
  // Keys still waiting for upload are reserved as well, or a new segment could be given the same
  // one.
  for (const UploadJob &j : journal_->pending()) keys_.insert(j.key);
  const std::vector<SegmentEntry> listed = read_index(o_.index);
  // A job queued by a run killed before it wrote the segment's line gets its line now.
  for (const UploadJob &j : journal_->jobs()) {
    const std::vector<SegmentEntry> e = parse_index(j.index_line);
    // A job whose line does not hold exactly one entry cannot be matched to the index and is
    // passed over.
    if (e.size() != 1) continue;
    bool there = false;
    for (const SegmentEntry &l : listed) there = there || l.object == e[0].object;
    if (!there) append_index_line(o_.index, j.index_line);
  }
  for (const SegmentEntry &e : listed) {
    const std::string key = key_of_object(e.object, o_.where.bucket);
    if (key.empty()) continue;
    // Keys of removed segments stay reserved too, so a name once used in the bucket is not given
    // out again. Pending segments are not tracked yet: apply_keep_rules adds them when their
    // upload is done.
    keys_.insert(key);
    if (!e.removed && !journal_->pending_path(std::filesystem::absolute(index_target(o_.index, e.file)).lexically_normal().string())) {
      tracked_.push_back(e);
      tracked_keys_.push_back(key);
    }
  }
  if (o_.cache_bytes != 0 && !o_.keep_local) {
    // The copies an earlier run kept count against the cache (those still waiting are the spool's).
    for (const SegmentEntry &e : listed) {
      const std::string path = index_target(o_.index, e.file);
      if (e.object.empty() || e.removed || journal_->pending_path(normal_path(path)) || !segment_on_disk(path, e)) continue;
      cached_.push_back(e);
      cached_bytes_ += e.bytes;
    }
    // trim_cache deletes from the front, so the oldest copies must come first.
    std::stable_sort(cached_.begin(), cached_.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
    trim_cache();
  }
  // The keep rules get a client of their own, since a Client serves one thread at a time. It must
  // exist before the uploader starts, because on_done uses it.
  remover_ = std::make_unique<Client>(settings_);
  UploaderOptions u = o_.uploader;
  u.bucket = o_.where.bucket;
  u.index = o_.index;
  if (o_.quiet) u.warn = [](const std::string &) {};
  u.on_done = [this](const UploadJob &j) { apply_keep_rules(j); };
  uploader_ = std::make_unique<Uploader>(*journal_, settings_, u);
  if (!journal_->pending().empty())
    say(std::to_string(journal_->pending().size()) + " segment(s) left pending by an earlier run go to " +
         o_.where.url() + " first");
  uploader_->start();
}

SegmentArchive::~SegmentArchive() {
  // The on_done callback holds this object's pointer, so the uploader has to stop before the
  // members it uses are destroyed.
  if (uploader_) uploader_->stop();
}

std::string SegmentArchive::key_for(const std::string &path) const {
  namespace fs = std::filesystem;
  // The segment's name as its index line gives it (relative to the index's folder when inside
  // it), or relative to the base folder; a name that would climb out is cut to the file's own.
  std::string name = index_name(o_.index, path);
  if (!o_.key_base.empty()) {
    std::error_code ec;
    name = fs::absolute(path, ec).lexically_normal().lexically_relative(fs::absolute(o_.key_base, ec).lexically_normal()).generic_string();
  }
  // With the base "/rec", "/rec/cam1/a.mp4" gives "cam1/a.mp4", but "/tmp/b.mp4" gives
  // "../tmp/b.mp4" and is cut to "b.mp4".
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) name = fs::path(path).filename().string();
  while (name.rfind("./", 0) == 0) name = name.substr(2);
  return o_.where.key(name);
}

// Must run before closed(), which reads the key back from entry.object. False means the segment is
// refused; its name is then not reserved.
bool SegmentArchive::closing(SegmentEntry &entry, const std::string &path) {
  std::lock_guard<std::mutex> lock(*closing_mutex_);
  if (o_.spool_max != 0) {
    const uint64_t waiting = uploader_->stats().pending_bytes;
    // Filling the spool exactly is allowed: with a limit of 100 and 70 waiting, 30 bytes pass and
    // 31 are refused.
    if (waiting + entry.bytes > o_.spool_max) {
      // What waits for the bucket is never deleted to make room: the new segment is refused.
      say("the spool holds " + std::to_string(waiting) + " bytes not yet in " + o_.where.url() +
           " (--spool-max " + std::to_string(o_.spool_max) + "): the segment '" + path + "' is refused");
      return false;
    }
  }
  // A name the recorder gave before (its local copy gone after the upload) gets a number in the
  // bucket, so that no stored segment is replaced.
  std::string key = key_for(path);
  // Each try starts from the plain key, so the numbers do not pile up: "a.mp4", "a-001.mp4",
  // "a-002.mp4".
  for (int n = 1; keys_.count(key) != 0 && n < 1000; ++n) key = numbered_key(key_for(path), n);
  keys_.insert(key);
  entry.object = "s3://" + o_.where.bucket + "/" + key;
  return true;
}

void SegmentArchive::closed(const SegmentEntry &entry, const std::string &path, const std::string &line) {
  UploadJob j;
  // Absolute, so that a later run from another folder finds it.
  std::error_code ec;
  j.path = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) j.path = path;
  j.key = key_of_object(entry.object, o_.where.bucket);
  struct stat st {};
  j.size = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : entry.bytes;
  j.index_key = index_object_key(o_.index_where, entry.start_ms, j.key);
  // The journal keeps the whole line, from which the constructor can restore a missing index entry
  // and apply_keep_rules learns the segment's times and size.
  j.index_line = line;
  // With a cache the local file must outlive the upload; trim_cache deletes it later.
  j.remove_local = !o_.keep_local && o_.cache_bytes == 0;
  uploader_->enqueue(std::move(j));
}

// Drops the oldest copies until the rest fit: with a limit of 100 and three of 40, one goes and 80
// stay. A single copy larger than the limit goes as well.
void SegmentArchive::trim_cache() {
  while (cached_bytes_ > o_.cache_bytes && !cached_.empty()) {
    const SegmentEntry old = cached_.front();
    const RemovalResult r = remove_listed_file(o_.index, old);
    if (r.outcome == Removal::kFailed) {
      say("cannot remove the local copy '" + old.file + "' (the cache is full): " + r.why + "; tried again later");
      // The entry stays at the front and still counts, so the next call begins with it again.
      return;
    }
    if (r.outcome == Removal::kNotOurs) say("'" + old.file + "' is left alone (the cache no longer counts it): " + r.why);
    cached_bytes_ -= old.bytes;
    cached_.erase(cached_.begin());
  }
}

void SegmentArchive::say(const std::string &message) const {
  if (!o_.quiet) o_.uploader.warn(message);
}

bool SegmentArchive::waiting(const std::string &path) const { return uploader_->waiting(normal_path(path)); }

bool SegmentArchive::finish(const std::function<bool()> &give_up) { return uploader_->drain(give_up); }

void SegmentArchive::apply_keep_rules(const UploadJob &done) {
  std::vector<SegmentEntry> e = parse_index(done.index_line);
  if (e.size() != 1) return;
  if (o_.cache_bytes != 0 && !o_.keep_local) {
    // Stored and checked: its local copy joins the cache.
    cached_.push_back(e[0]);
    cached_bytes_ += e[0].bytes;
    trim_cache();
  }
  tracked_.push_back(e[0]);
  tracked_keys_.push_back(done.key);
  // The segment is tracked even without keep rules; they only decide whether anything is removed.
  if (!o_.keep.any()) return;
  // The end of the segment just stored serves as the present time, not the clock. The result
  // counts entries from the front of tracked_.
  const std::size_t n = segments_to_remove(tracked_, o_.keep, e[0].end_ms);
  std::size_t gone = 0;
  for (; gone < n; ++gone) {
    const SegmentEntry &old = tracked_[gone];
    const std::string &key = tracked_keys_[gone];
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The object goes first, then the removal is recorded in the bucket and last in the local
    // index. A Failure at any step leaves the entry tracked, and the next finished upload starts
    // again from the delete.
    try {
      remover_->delete_object(o_.where.bucket, key);
      const std::string line = removed_line(old.file, e[0].end_ms, old.object);
      remover_->put_bytes(o_.where.bucket, removal_object_key(o_.index_where, now, key), line, "application/json");
      append_index_line(o_.index, line);
    } catch (const Failure &f) {
      say("cannot remove the old segment " + old.object + ": " + f.what() + "; tried again later");
      break;
    }
    ++objects_removed_;
    // A copy kept locally goes with its object, when it is still the file recorded (by identity).
    if (o_.keep_local || o_.cache_bytes != 0) {
      remove_listed_file(o_.index, old);
      for (auto it = cached_.begin(); it != cached_.end(); ++it)
        if (it->file == old.file && it->id == old.id) {
          cached_bytes_ -= it->bytes;
          cached_.erase(it);
          break;
        }
    }
  }
  // gone counts only completed removals: if the second of three fails, one entry is erased and two
  // stay. Both vectors are matched by position and must lose the same entries.
  tracked_.erase(tracked_.begin(), tracked_.begin() + static_cast<std::ptrdiff_t>(gone));
  tracked_keys_.erase(tracked_keys_.begin(), tracked_keys_.begin() + static_cast<std::ptrdiff_t>(gone));
}

}  // namespace vxavi::s3
