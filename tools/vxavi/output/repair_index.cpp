#include "output/repair_index.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>

#include "cli/tool.h"
#include "output/retention.h"

namespace vxavi {

RepairIndex::RepairIndex(const std::string &index_path, const std::string &broken, const std::string &fixed)
    : index_path_(index_path), broken_path_(broken), fixed_path_(fixed), index_(index_path) {
  const std::string folder = std::filesystem::path(index_path).parent_path().string();
  const std::optional<std::string> fixed_name = name_below(folder, fixed);
  if (!fixed_name)
    throw Failure("'" + fixed + "' is not in the folder of the index '" + index_path +
                  "' or below it: an index names its segments relative to its own folder");
  fixed_ = *fixed_name;
  broken_ = name_below(folder, broken).value_or("");
  for (const SegmentEntry &e : index_.read()) {
    if (e.removed) continue;
    const bool is_broken = !broken_.empty() && e.file == broken_;
    if (is_broken && e.finished)
      throw Failure("'" + broken + "' is listed in the index '" + index_path +
                    "' already, as a segment its recorder closed; the index is left as it is (repair it without --index)");
    if (!broken_.empty() && e.repaired_from == broken_ && e.file != fixed_) {
      std::string why;
      if (check_listed(index_, e, nullptr, &why) == Listed::kThere)
        throw Failure("'" + broken + "' was rebuilt into '" + e.file + "' already, which the index '" + index_path +
                      "' lists; the index is left as it is");
    }
    // An unclosed segment the recorder listed (a full disk), an earlier rebuild of this one, or
    // an earlier FIXED: their lines give way to the rebuilt file's.
    if (is_broken || e.file == fixed_ || (!broken_.empty() && e.repaired_from == broken_)) replaced_.push_back(e);
    else listed_.push_back(e);
  }
}

void RepairIndex::add(const CreatedOutput &created, double fps, uint64_t frames, uint64_t key_frames, double audio_seconds,
                      const std::function<bool(SegmentEntry &, const std::string &)> &closing,
                      const std::function<void(const SegmentEntry &, const std::string &, const std::string &)> &closed) {
  const int64_t interval_ms = std::llround(1000.0 / fps);
  const int64_t length_ms = frames > 1 ? std::llround(static_cast<double>(frames - 1) * 1000.0 / fps) : 0;
  struct stat st {};
  const int64_t changed_ms = ::stat(broken_path_.c_str(), &st) == 0
                                 ? int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000
                                 : 0;
  const SegmentEntry *model = nullptr;  // a segment of the same recording, for its pattern
  std::optional<int64_t> named;
  for (const SegmentEntry &e : listed_) {
    if (e.pattern.empty() || broken_.empty()) continue;
    const std::optional<int64_t> t = time_from_segment_name(e.pattern, broken_, e.end_ms);
    if (t) {
      model = &e;
      named = t;
    }
  }
  int64_t start = 0;
  if (named) {
    // The segment before it: the latest of the recording that starts before its second ends.
    const SegmentEntry *before = nullptr;
    for (const SegmentEntry &e : listed_)
      if (e.pattern == model->pattern && e.start_ms < *named + 1000 && (before == nullptr || e.start_ms > before->start_ms))
        before = &e;
    const int64_t after_before = before != nullptr ? before->end_ms + interval_ms : INT64_MIN;
    auto in_second = [&](int64_t t) { return t >= *named && t < *named + 1000; };
    if (before != nullptr && in_second(after_before)) start = after_before;
    else if (in_second(changed_ms - length_ms)) start = changed_ms - length_ms;
    else start = *named;
    if (start < after_before) start = after_before;
  } else {
    warn("the start of '" + broken_path_ + "' is not known from its name; it is taken from the file's last change");
    start = changed_ms - length_ms;
  }
  SegmentEntry e;
  e.file = fixed_;
  e.start_ms = start;
  e.end_ms = start + length_ms;
  e.frames = frames;
  e.key_frames = key_frames;
  e.audio_seconds = audio_seconds;
  e.stamps_known = false;
  e.pattern = model != nullptr ? model->pattern : "";
  e.repaired = true;
  e.repaired_from = broken_;
  // Listed as the file it is, reached from the index's folder without links.
  const std::optional<std::vector<std::string>> parts = plain_parts(fixed_);
  std::string why;
  const FolderRef folder = reach_folder(index_.folder(), *parts, false, nullptr, &why);
  uint64_t bytes = 0;
  const FileIdentity there = folder ? identity_in(*folder, parts->back(), &bytes, nullptr) : FileIdentity{};
  if (!(there == FileIdentity{created.device, created.inode}))
    throw Failure("'" + fixed_path_ + "' is complete but not listed in the index '" + index_path_ + "': " +
                  (folder ? "its name leads to another file now" : why));
  e.id = there;
  e.bytes = bytes;
  // A recording tiered to a bucket: the rebuilt segment goes there as a closed one does, queued
  // before its line is written (a crash in between leaves it queued, and the restart writes it).
  if (closing && !closing(e, fixed_path_)) {
    // Recorded data is never dropped for the spool's limit: it stays, listed, on the disk only.
    e.object.clear();
    warn("'" + fixed_path_ + "' is kept on the disk and listed without an object: it will not go to the bucket");
  }
  const std::string line = index_line(e);
  if (closed && !e.object.empty()) closed(e, fixed_path_, line);
  for (const SegmentEntry &old : replaced_) index_.append(removed_line(old, start, "replaced"));
  index_.append(line);
  replaced_count_ = replaced_.size();
}

}  // namespace vxavi
