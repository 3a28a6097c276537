#include "output/segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/output_guard.h"
#include "output/retention.h"
#include "reports/report.h"

namespace vxavi {

std::string index_line(const SegmentEntry &e) {
  Value v;
  v.set("file", Value::text(e.file));
  v.set("start", Value::text(format_iso8601_local(e.start_ms)));
  v.set("end", Value::text(format_iso8601_local(e.end_ms)));
  v.set("frames", Value::integer(static_cast<int64_t>(e.frames)));
  v.set("key_frames", Value::integer(static_cast<int64_t>(e.key_frames)));
  v.set("audio_seconds", Value::real(e.audio_seconds));
  v.set("bytes", Value::integer(static_cast<int64_t>(e.bytes)));
  if (e.stamps_known) {
    v.set("first_stamp", Value::integer(e.first_stamp));
    v.set("last_stamp", Value::integer(e.last_stamp));
  }
  if (!e.pattern.empty()) v.set("pattern", Value::text(e.pattern));
  if (e.id.known()) {
    v.set("device", Value::integer(static_cast<int64_t>(e.id.device)));
    v.set("inode", Value::integer(static_cast<int64_t>(e.id.inode)));
  }
  if (!e.finished) v.set("finished", Value::flag(false));
  if (e.repaired) v.set("repaired", Value::flag(true));
  if (!e.repaired_from.empty()) v.set("repaired_from", Value::text(e.repaired_from));
  if (!e.object.empty()) v.set("object", Value::text(e.object));
  return v.json();
}

std::string removed_line(const SegmentEntry &e, int64_t ms, const std::string &why) {
  Value v;
  v.set("file", Value::text(e.file));
  if (!e.object.empty()) v.set("object", Value::text(e.object));
  v.set("removed", Value::flag(true));
  v.set("at", Value::text(format_iso8601_local(ms)));
  if (e.id.known()) {
    v.set("device", Value::integer(static_cast<int64_t>(e.id.device)));
    v.set("inode", Value::integer(static_cast<int64_t>(e.id.inode)));
  }
  if (!why.empty()) v.set("why", Value::text(why));
  return v.json();
}

std::string outage_line(int64_t from_ms, int64_t to_ms, const std::string &reason) {
  Value v;
  Value &o = v.set("outage", Value::object());
  o.set("from", Value::text(format_iso8601_local(from_ms)));
  o.set("to", Value::text(format_iso8601_local(to_ms)));
  o.set("reason", Value::text(reason));
  return v.json();
}

std::string removed_line(const std::string &file, int64_t ms, const std::string &object) {
  SegmentEntry e;
  e.file = file;
  e.object = object;
  return removed_line(e, ms);
}

void append_index_line(const std::string &index_path, const std::string &line) {
  const std::filesystem::path p(index_path);
  const FolderRef folder = open_folder(p.parent_path().string(), true);
  const int fd = open_for_appending(*folder, p.filename().string(), index_path);
  std::size_t done = 0;
  int err = 0;
  while (done < line.size() && err == 0) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : ENOSPC;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) throw Failure("cannot write the index '" + index_path + "': " + std::strerror(err));
}

std::string index_name(const std::string &index_path, const std::string &path) {
  const std::optional<std::string> below = name_below(std::filesystem::path(index_path).parent_path().string(), path);
  return below ? *below : path;
}

IndexFile::IndexFile(const std::string &path) : path_(path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  const std::string leaf = p.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") throw Failure("'" + path + "' names a folder, not an index file");
  // The index's folder is made as a pattern's folders are; it may be reached through links of the
  // user's own (it is named on the command line), the file itself never.
  folder_ = open_folder(p.parent_path().string(), true);
  fd_ = open_for_appending(*folder_, leaf, path);
}

IndexFile::~IndexFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<SegmentEntry> IndexFile::read(std::size_t *skipped) const {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot read the index '" + path_ + "': " + std::strerror(errno));
    if (n == 0) return parse_index(text, skipped);
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

void IndexFile::append(const std::string &line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot write the index '" + path_ + "': " + std::strerror(errno));
    if (n == 0) throw Failure("cannot write the index '" + path_ + "': " + std::strerror(ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  // A line counts as written once it is on the disk: a power cut keeps it.
  if (::fsync(fd_) != 0) throw Failure("cannot write the index '" + path_ + "' to the disk: " + std::strerror(errno));
}

std::size_t segments_to_remove(const std::vector<SegmentEntry> &oldest_first, const KeepRules &rules, int64_t now_ms) {
  uint64_t bytes = 0;
  for (const SegmentEntry &e : oldest_first) bytes += e.bytes;
  std::size_t n = 0;
  while (oldest_first.size() - n > 1) {
    const SegmentEntry &oldest = oldest_first[n];
    const bool too_many = rules.count != 0 && oldest_first.size() - n > rules.count;
    const bool too_big = rules.bytes != 0 && bytes > rules.bytes;
    const bool too_old = rules.time_ms != 0 && oldest.end_ms < now_ms - rules.time_ms;
    if (!too_many && !too_big && !too_old) break;
    bytes -= oldest.bytes;
    ++n;
  }
  return n;
}

}  // namespace vxavi

namespace vxavi {

namespace {

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string numbered_leaf(const std::string &leaf, std::size_t n) {
  const std::filesystem::path p(leaf);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03zu", n);
  return p.stem().string() + suffix + p.extension().string();
}

std::string folder_of(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

std::string leaf_of(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

SegmentRun::SegmentRun(const RecordOptions &o) : o_(o) {
  namespace fs = std::filesystem;
  const std::string pattern = fs::path(o.output).lexically_normal().generic_string();
  if (!o_.index.empty()) {
    // The index names its segments relative to its folder, so they must be in it or below it.
    const std::string folder = fs::path(o_.index).parent_path().string();
    const std::optional<std::string> rel = name_below(folder, pattern);
    if (!rel)
      throw Failure("the segments '" + o.output + "' are not in the folder of the index '" + o_.index +
                    "' or below it: an index names its segments relative to its own folder (put the index there "
                    "or higher up)");
    index_ = std::make_unique<IndexFile>(o_.index);
    base_ = index_->folder();
    base_shown_ = folder;
    pattern_rel_ = *rel;
  } else {
    // Without an index the run's base is the pattern's first folder without fields (the user's
    // own naming, links in it followed); nothing below it is.
    const fs::path p(pattern);
    std::vector<std::string> all;
    for (const fs::path &part : p.relative_path()) all.push_back(part.string());
    fs::path fixed = p.root_path();
    std::size_t i = 0;
    for (; i + 1 < all.size() && all[i].find('%') == std::string::npos; ++i) fixed /= all[i];
    base_shown_ = fixed.string();
    base_ = open_folder(base_shown_, true);
    pattern_rel_ = joined_parts(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i), all.end()));
  }
  pattern_listed_ = pattern_rel_;
  if (!index_) return;
  std::size_t skipped = 0;
  const std::vector<SegmentEntry> before = index_->read(&skipped);
  if (skipped > 0 && !o_.quiet)
    warn(std::to_string(skipped) + " lines of the index '" + o_.index + "' are no segment; they are left as they are");
  for (const SegmentEntry &e : before)
    if (!e.removed) listed_.push_back(e);
  if (!KeepRules{o_.keep_count, o_.keep_bytes, o_.keep_ms}.any()) return;
  // Segments an earlier run of this pattern made count for the removal rules when they are there
  // as they were made; anything else is left alone, and said once.
  std::vector<LeftAlone> left;
  for (const SegmentEntry &e : countable_segments(*index_, pattern_listed_, &left))
    tracked_.push_back({e, (fs::path(base_shown_) / e.file).string(), nullptr});
  if (!left.empty() && !o_.quiet) warn(left_alone_text(left, o_.index));
}

SegmentRun::~SegmentRun() = default;

int64_t SegmentRun::frame_time(uint32_t stamp) {
  const int64_t ticks = clock_(stamp);
  if (!anchored_) {
    anchored_ = true;
    anchor_ms_ = o_.start_ms >= 0 ? o_.start_ms : now_ ? now_(&stamp) : system_now_ms();
    anchor_ticks_ = ticks;
  }
  // Rounded down to the millisecond, also before the first frame.
  const int64_t delta = ticks - anchor_ticks_;
  const int64_t ms = delta >= 0 ? delta / 90 : -((-delta + 89) / 90);
  last_ms_ = anchor_ms_ + ms;
  return last_ms_;
}

int64_t SegmentRun::current_time() {
  if (!anchored_) return o_.start_ms >= 0 ? o_.start_ms : now_ ? now_(nullptr) : system_now_ms();
  return last_ms_;
}

void SegmentRun::reanchor() {
  anchored_ = false;
  clock_ = StampClock{};
}

SegmentRun::Opened SegmentRun::open(int64_t ms, const std::vector<std::string> &inputs) {
  namespace fs = std::filesystem;
  next_cut_ = next_cut_ms(ms, o_.segment_ms);
  const std::string wanted = expand_name_pattern(pattern_rel_, ms);
  const std::optional<std::vector<std::string>> parts = plain_parts(wanted);
  auto shown = [&](const std::string &name) { return base_shown_.empty() ? name : (fs::path(base_shown_) / name).string(); };
  if (!parts) throw Failure("the segment name '" + shown(wanted) + "' is no file name");
  std::string why;
  std::vector<MadeFolder> made;
  FolderRef folder = reach_folder(base_, *parts, true, &made, &why);
  if (!folder)
    throw Failure("cannot make the segment '" + shown(wanted) + "': " + why +
                  " (segments are made only in real folders: no symbolic link is followed)");
  for (const MadeFolder &m : made) folders_.push_back(m);
  const std::string dir = folder_of(joined_parts(*parts));
  Opened opened;
  std::string name;
  for (std::size_t n = 0;; ++n) {
    if (n > 999) throw Failure("no free name for the segment '" + shown(wanted) + "'");
    const std::string leaf = n == 0 ? parts->back() : numbered_leaf(parts->back(), n);
    name = dir.empty() ? leaf : dir + "/" + leaf;
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
    int err = 0;
    const FileIdentity there = identity_in(*folder, leaf, nullptr, &err);
    // Only a file of the user's is replaced, and only with -y; a link, folder or FIFO never.
    if (err != ENOENT && !(there.known() && o_.overwrite)) continue;
    try {
      if (there.known()) check_output(shown(name), inputs, true);
      if (on_open_) on_open_(shown(name));
      opened.created = create_output_in(*folder, leaf, shown(name), o_.overwrite);
    } catch (const Failure &) {
      continue;
    }
    break;
  }
  opened.path = shown(name);
  if (name != wanted && !o_.quiet) warn("'" + shown(wanted) + "' is taken; the segment goes into '" + opened.path + "'");
  // Only recent names can come again (a pattern coarser than the segments).
  names_.push_back(name);
  if (names_.size() > 1024) names_.erase(names_.begin(), names_.begin() + 512);
  open_name_ = name;
  open_folder_ = folder;
  return opened;
}

void SegmentRun::warn_once(const std::string &file, const std::string &why) {
  if (o_.quiet || std::find(warned_.begin(), warned_.end(), file) != warned_.end()) return;
  warned_.push_back(file);
  warn(why);
}

void SegmentRun::closed(SegmentEntry entry, const CreatedOutput &created, bool finished) {
  const FolderRef folder = std::move(open_folder_);
  const std::string name = std::move(open_name_);
  // Listed only when its name leads to it: through real folders from the base, the file it is.
  const std::optional<std::vector<std::string>> parts = plain_parts(name);
  std::string why;
  const FolderRef reached = parts ? reach_folder(base_, *parts, false, nullptr, &why) : nullptr;
  uint64_t bytes = 0;
  const FileIdentity made{created.device, created.inode};
  const FileIdentity there = reached ? identity_in(*reached, leaf_of(name), &bytes, nullptr) : FileIdentity{};
  if (!(there == made)) {
    std::string now_at;
    const StillThere what = still_there(created, &now_at);
    if (!o_.quiet)
      warn(not_there_text(created, what == StillThere::kYes ? StillThere::kMoved : what, now_at) +
           "; it is not listed" + (index_ ? " in the index" : "") + ", and no rule removes it");
    made_.push_back({created.path, entry});
    return;
  }
  entry.file = name;
  entry.bytes = bytes;
  entry.id = made;
  entry.pattern = pattern_listed_;
  entry.finished = finished;
  // Object storage takes the segment (or refuses it when its spool is full) and applies the
  // keep rules to the objects.
  if (o_.segment_closing && !o_.segment_closing(entry, created.path)) {
    remove_identical(*reached, leaf_of(name), made, bytes);
    return;
  }
  const std::string line = index_line(entry);
  // Queued before its line is written: a crash in between leaves it queued, and the restart
  // writes the line.
  if (o_.segment_closed) o_.segment_closed(entry, created.path, line);
  if (index_) {
    // One line per file: a name listed before (a file gone since, or made again by a pattern
    // without a date) is no longer listed once this file takes it.
    for (auto it = listed_.begin(); it != listed_.end();) {
      if (it->file != name) {
        ++it;
        continue;
      }
      index_->append(removed_line(*it, entry.end_ms, "replaced"));
      tracked_.erase(std::remove_if(tracked_.begin(), tracked_.end(),
                                    [&](const Tracked &t) { return t.entry.file == name && t.entry.id == it->id; }),
                     tracked_.end());
      it = listed_.erase(it);
    }
    index_->append(line);
    listed_.push_back(entry);
    if (listed_.size() > 4096) listed_.erase(listed_.begin(), listed_.begin() + 2048);
  }
  made_.push_back({created.path, entry});
  if (o_.segment_closed) return;
  if (!KeepRules{o_.keep_count, o_.keep_bytes, o_.keep_ms}.any()) return;
  tracked_.push_back({entry, created.path, folder});
  std::stable_sort(tracked_.begin(), tracked_.end(),
                   [](const Tracked &a, const Tracked &b) { return a.entry.start_ms < b.entry.start_ms; });
  // The folders of the newest segments stay open (a folder per segment and a long --keep must not
  // run out of descriptors); older ones are reached again by name when their turn comes.
  std::vector<const Folder *> held;
  for (auto it = tracked_.rbegin(); it != tracked_.rend(); ++it) {
    if (!it->folder) continue;
    if (std::find(held.begin(), held.end(), it->folder.get()) == held.end()) held.push_back(it->folder.get());
    if (held.size() > kHeldFolders) it->folder.reset();
  }
  remove_old(entry);
}

void SegmentRun::remove_old(const SegmentEntry &newest) {
  const KeepRules rules{o_.keep_count, o_.keep_bytes, o_.keep_ms};
  std::vector<SegmentEntry> entries;
  for (const Tracked &t : tracked_) entries.push_back(t.entry);
  const std::size_t n = segments_to_remove(entries, rules, newest.end_ms);
  std::vector<Tracked> kept;
  for (std::size_t i = 0; i < tracked_.size(); ++i) {
    Tracked &t = tracked_[i];
    // The segment just closed always stays, wherever its start puts it.
    if (i >= n || (t.entry.file == newest.file && t.entry.id == newest.id)) {
      kept.push_back(std::move(t));
      continue;
    }
    // Through the folder it was made in while the run holds it; else reached again by its name
    // from the base, without links.
    RemovalResult r;
    FolderRef folder = t.folder;
    std::string why;
    switch (folder ? Listed::kThere : check_listed_below(base_, t.entry, &folder, &why)) {
      case Listed::kThere: r = remove_identical(*folder, leaf_of(t.entry.file), t.entry.id, t.entry.bytes); break;
      case Listed::kMissing: r = {Removal::kMissing, why}; break;
      case Listed::kNotOurs: r = {Removal::kNotOurs, why}; break;
    }
    switch (r.outcome) {
      case Removal::kRemoved:
        removed_.push_back(t.path);
        if (index_) index_->append(removed_line(t.entry, newest.end_ms));
        listed_.erase(std::remove_if(listed_.begin(), listed_.end(),
                                     [&](const SegmentEntry &e) { return e.file == t.entry.file && e.id == t.entry.id; }),
                      listed_.end());
        remove_folders_of(t.entry.file);
        break;
      case Removal::kMissing:
        warn_once(t.entry.file, "the old segment '" + t.path + "' was gone before the rules removed it (removed or moved by "
                                "someone else)");
        break;
      case Removal::kNotOurs:
        warn_once(t.entry.file, "the old segment '" + t.path + "' is left alone: " + r.why);
        break;
      case Removal::kFailed:
        warn_once(t.entry.file, "cannot remove the old segment '" + t.path + "': " + r.why);
        break;
    }
  }
  tracked_ = std::move(kept);
}

void SegmentRun::remove_folders_of(const std::string &file) {
  // A folder this run made goes with its last file, when its name still leads to it.
  for (std::string dir = folder_of(file); !dir.empty(); dir = folder_of(dir)) {
    const auto made = std::find_if(folders_.begin(), folders_.end(), [&](const MadeFolder &m) { return m.name == dir; });
    if (made == folders_.end()) return;
    const std::optional<std::vector<std::string>> parts = plain_parts(dir);
    std::string why;
    const FolderRef parent = parts ? reach_folder(base_, *parts, false, nullptr, &why) : nullptr;
    if (!parent || !remove_made_folder(*parent, leaf_of(dir), made->id)) return;
    folders_.erase(made);
  }
}

}  // namespace vxavi
