// Removing a recording's old segments: only files the recorder made, known by the device and inode
// their index line recorded when they were made, reached through real folders (no symbolic link is
// followed on the way, so a folder swapped for a link leads nowhere) and checked again in the
// folder itself just before the name is unlinked there. Anything else is left alone. record's keep
// rules and serve's disk budget both remove files through these functions and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/segments.h"

namespace vxavi {

// What became of one removal.
enum class Removal {
  kRemoved,
  kMissing,   // nothing by that name: removed or moved by someone else
  kNotOurs,   // a link, a folder, another file, or a file of another size than the one made
  kFailed,    // the system refused (why says why)
};
struct RemovalResult {
  Removal outcome = Removal::kFailed;
  std::string why;
};

// Unlinks name in folder if it is a regular file (the name itself, not followed) with the identity
// and size given; leaves it alone otherwise.
RemovalResult remove_identical(const Folder &folder, const std::string &name, const FileIdentity &id, uint64_t bytes);

// Removes the empty folder name in parent if it is the folder made (id); false otherwise.
bool remove_made_folder(const Folder &parent, const std::string &name, const FileIdentity &id);

// Whether the listed segment is there as it was made: a plain name below the index's folder,
// reached without links, a regular file of its identity and size. *folder gets the folder it is in;
// *why the reason it is not.
enum class Listed { kThere, kMissing, kNotOurs };
Listed check_listed(const IndexFile &index, const SegmentEntry &e, FolderRef *folder, std::string *why);

// The same below the folder base (the index's folder, opened by whoever holds no IndexFile).
Listed check_listed_below(const FolderRef &base, const SegmentEntry &e, FolderRef *folder, std::string *why);

// Removes the file of one segment the index at index_path lists, by its identity, and writes no
// line: for a writer that records the removal its own way (the bucket archive's local copies).
RemovalResult remove_listed_file(const std::string &index_path, const SegmentEntry &e);

// Removes one segment the index lists, by its identity, and appends its removal line; the result
// says what happened (nothing is removed unless it is kRemoved).
RemovalResult remove_listed(IndexFile &index, const SegmentEntry &e, int64_t now_ms);

// The segments of an index a keep rule counts, oldest first: the live ones whose file is there as
// it was made and whose name the pattern makes (a taken name's "-001" included; an empty pattern
// counts every one). The others are left out, each with why in *left_alone.
struct LeftAlone {
  std::string file;
  std::string why;
};
std::vector<SegmentEntry> countable_segments(const IndexFile &index, const std::string &pattern,
                                             std::vector<LeftAlone> *left_alone);

// The keep rules over an index (serve's per-camera rules, a later run's): removes the oldest of the
// countable segments until the rules hold at now_ms, never the newest.
struct RetentionReport {
  std::vector<std::string> removed;  // as the index names them
  uint64_t bytes_freed = 0;
  std::vector<LeftAlone> left_alone;
};
RetentionReport apply_keep_rules(IndexFile &index, const std::string &pattern, const KeepRules &rules, int64_t now_ms);

// The warning for segments left alone, once: how many, the first few by name and why.
std::string left_alone_text(const std::vector<LeftAlone> &left, const std::string &index_path);

}  // namespace vxavi
