/*
 * Decides whether a listed segment's file is still the one that was made, and unlinks it only
 * then. A removal first walks from the index's folder to the file's own folder and compares
 * identity and size, then compares them again through that open folder right before the unlink.
 * The keep rules sit on top: they gather the segments that pass the check, sort them by start, ask
 * how many must go and remove these one at a time. Where an IndexFile is at hand, a removal line
 * follows each file removed.
 */
#include "output/retention.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/tool.h"

namespace vxavi {

namespace {

std::string leaf_of(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Works on a single name inside an already open folder, so no path is walked again between the
// look and the unlink. Each test that fails returns before anything is touched.
RemovalResult remove_identical(const Folder &folder, const std::string &name, const FileIdentity &id, uint64_t bytes) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? RemovalResult{Removal::kMissing, ""} : RemovalResult{Removal::kFailed, std::strerror(errno)};
  // fstatat was told not to follow links, so this sees the link itself; tested ahead of the
  // regular-file check to give it a reason of its own.
  if (S_ISLNK(st.st_mode)) return {Removal::kNotOurs, "it is a symbolic link now"};
  if (!S_ISREG(st.st_mode)) return {Removal::kNotOurs, "it is no regular file now"};
  // An inode number is unique only within its device, so both must match.
  if (static_cast<uint64_t>(st.st_dev) != id.device || static_cast<uint64_t>(st.st_ino) != id.inode)
    return {Removal::kNotOurs, "it is another file than the one recorded under that name"};
  if (static_cast<uint64_t>(st.st_size) != bytes)
    return {Removal::kNotOurs, "its size changed since it was closed (" + std::to_string(st.st_size) + " bytes, " +
                                   std::to_string(bytes) + " listed)"};
  // The name is unlinked in the very folder it was looked at in.
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0)
    return errno == ENOENT ? RemovalResult{Removal::kMissing, ""} : RemovalResult{Removal::kFailed, std::strerror(errno)};
  return {Removal::kRemoved, ""};
}

// AT_REMOVEDIR refuses a folder that still has entries, so a folder in use stays and the result is
// false.
bool remove_made_folder(const Folder &parent, const std::string &name, const FileIdentity &id) {
  struct stat st {};
  if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      static_cast<uint64_t>(st.st_dev) != id.device || static_cast<uint64_t>(st.st_ino) != id.inode)
    return false;
  return ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

Listed check_listed(const IndexFile &index, const SegmentEntry &e, FolderRef *folder, std::string *why) {
  return check_listed_below(index.folder(), e, folder, why);
}

// why must point to a string, as the refusals write to it unasked; folder may be null and is set
// only for kThere.
Listed check_listed_below(const FolderRef &base, const SegmentEntry &e, FolderRef *folder, std::string *why) {
  // Without a recorded identity there is nothing to compare the file with, so it is never taken
  // for ours.
  if (!e.id.known()) {
    *why = "its index line records no identity (written by an older version): remove it by hand";
    return Listed::kNotOurs;
  }
  const std::optional<std::vector<std::string>> parts = plain_parts(e.file);
  if (!parts) {
    *why = "its index line names a file outside the index's folder";
    return Listed::kNotOurs;
  }
  int error = 0;
  const FolderRef reached = reach_folder(base, *parts, false, nullptr, why, &error);
  // A folder missing on the way means the file is gone too; another error, such as a link in the
  // path, counts as not ours.
  if (!reached) return error == ENOENT ? Listed::kMissing : Listed::kNotOurs;
  uint64_t bytes = 0;
  const FileIdentity there = identity_in(*reached, parts->back(), &bytes, &error);
  // Asked before the identity, since a missing file has no known identity either and would be
  // reported as no regular file.
  if (error == ENOENT) {
    *why = "it is gone";
    return Listed::kMissing;
  }
  if (!there.known()) {
    *why = "it is no regular file (a link, folder or device) now";
    return Listed::kNotOurs;
  }
  if (!(there == e.id)) {
    *why = "it is another file than the one recorded under that name";
    return Listed::kNotOurs;
  }
  if (bytes != e.bytes) {
    *why = "its size changed since it was closed";
    return Listed::kNotOurs;
  }
  if (folder != nullptr) *folder = reached;
  return Listed::kThere;
}

// The file goes first and its line after. After a stop in between, the index still lists the
// segment, and the next check finds it missing; the other order could record a removal that never
// took place.
RemovalResult remove_listed(IndexFile &index, const SegmentEntry &e, int64_t now_ms) {
  FolderRef folder;
  std::string why;
  switch (check_listed(index, e, &folder, &why)) {
    case Listed::kMissing: return {Removal::kMissing, why};
    case Listed::kNotOurs: return {Removal::kNotOurs, why};
    case Listed::kThere: break;
  }
  // The folder is already reached, so only the last part of the name is passed.
  RemovalResult r = remove_identical(*folder, leaf_of(e.file), e.id, e.bytes);
  if (r.outcome == Removal::kRemoved) index.append(removed_line(e, now_ms));
  return r;
}

RemovalResult remove_listed_file(const std::string &index_path, const SegmentEntry &e) {
  FolderRef base;
  try {
    base = open_folder(std::filesystem::path(index_path).parent_path().string(), false);
  } catch (const Failure &f) {
    // A folder that cannot be opened becomes a result, so the caller gets kFailed and not an
    // exception.
    return {Removal::kFailed, f.what()};
  }
  FolderRef folder;
  std::string why;
  switch (check_listed_below(base, e, &folder, &why)) {
    case Listed::kMissing: return {Removal::kMissing, why};
    case Listed::kNotOurs: return {Removal::kNotOurs, why};
    case Listed::kThere: break;
  }
  return remove_identical(*folder, leaf_of(e.file), e.id, e.bytes);
}

// Reads the index afresh and checks each live entry on the disk, so the answer holds for the
// moment of the call; a removal has to check again.
std::vector<SegmentEntry> countable_segments(const IndexFile &index, const std::string &pattern,
                                             std::vector<LeftAlone> *left_alone) {
  std::vector<SegmentEntry> out;
  for (const SegmentEntry &e : index.read()) {
    if (e.removed) continue;
    if (!plain_parts(e.file)) {
      if (left_alone != nullptr) left_alone->push_back({e.file, "its index line names a file outside the index's folder"});
      continue;
    }
    // Lines of other recordings that share the index are theirs.
    if (!pattern.empty() && !time_from_segment_name(pattern, e.file, e.start_ms)) continue;
    std::string why;
    if (check_listed(index, e, nullptr, &why) != Listed::kThere) {
      if (left_alone != nullptr) left_alone->push_back({e.file, why});
      continue;
    }
    out.push_back(e);
  }
  // Segments with equal starts keep the order of their index lines.
  std::stable_sort(out.begin(), out.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
  return out;
}

RetentionReport apply_keep_rules(IndexFile &index, const std::string &pattern, const KeepRules &rules, int64_t now_ms) {
  RetentionReport report;
  const std::vector<SegmentEntry> listed = countable_segments(index, pattern, &report.left_alone);
  // The number is fixed before the first removal: a segment that cannot be removed is reported,
  // and no newer one goes in its place. With 5 segments and a count of 3, n is 2 and entries 0 and
  // 1 are tried.
  const std::size_t n = segments_to_remove(listed, rules, now_ms);
  // The second condition keeps the last entry, the newest, whatever n says.
  for (std::size_t i = 0; i < n && i + 1 < listed.size(); ++i) {
    const RemovalResult r = remove_listed(index, listed[i], now_ms);
    if (r.outcome == Removal::kRemoved) {
      report.removed.push_back(listed[i].file);
      report.bytes_freed += listed[i].bytes;
    } else {
      // why is empty when the file vanished between the check and the removal in the folder.
      report.left_alone.push_back({listed[i].file, r.why.empty() ? "it is gone" : r.why});
    }
  }
  return report;
}

std::string left_alone_text(const std::vector<LeftAlone> &left, const std::string &index_path) {
  std::string text = std::to_string(left.size()) + (left.size() == 1 ? " segment" : " segments") + " the index '" +
                     index_path + "' lists " + (left.size() == 1 ? "is" : "are") + " left alone by the keep rules: ";
  // Three are named at most; with 5 left alone the text ends in "and 2 more".
  for (std::size_t i = 0; i < left.size() && i < 3; ++i)
    text += (i == 0 ? "'" : "; '") + left[i].file + "' (" + left[i].why + ")";
  if (left.size() > 3) text += "; and " + std::to_string(left.size() - 3) + " more";
  return text;
}

}  // namespace vxavi
