// Retention (tools/vxavi/output/retention.h) on an index written here: the keep rules remove the
// oldest segments the recorder made and nothing else: never the newest, never a file that is not
// the one made (replaced, grown, a link, no identity, outside the index's folder, behind a folder
// swapped for a link), never another recording's segments; each removal is a line in the index.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/retention.h"
#include "output/segments.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vxavi::SegmentEntry;

const int64_t kT0 = *vxavi::parse_iso8601_ms("2026-12-26T10:00:00Z");

struct Recording {
  std::string dir, index;
  std::vector<SegmentEntry> entries;
};

vxavi::FileIdentity identity_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A segment file of `bytes` bytes under the index's folder, listed as the recorder lists it.
SegmentEntry make_segment(Recording &r, const std::string &file, int64_t start_ms, uint64_t bytes) {
  const std::string path = r.dir + "/" + file;
  fs::create_directories(fs::path(path).parent_path());
  vxtest::write_file(path, std::vector<uint8_t>(bytes, 0x5a));
  SegmentEntry e;
  e.file = file;
  e.start_ms = start_ms;
  e.end_ms = start_ms + 59000;
  e.frames = 1500;
  e.bytes = bytes;
  e.id = identity_of(path);
  vxavi::append_index_line(r.index, vxavi::index_line(e));
  r.entries.push_back(e);
  return e;
}

// Five one-minute segments of 1000 bytes, 10:00 to 10:04.
Recording five_segments(const std::string &name) {
  Recording r;
  r.dir = vxtest::temp_path(name);
  fs::create_directories(r.dir);
  r.index = r.dir + "/index.jsonl";
  for (int i = 0; i < 5; ++i)
    make_segment(r, "cam-10" + std::to_string(i) + "00.avi", kT0 + i * 60000, 1000);
  return r;
}

std::vector<std::string> live_files(const std::string &index) {
  std::vector<std::string> names;
  for (const SegmentEntry &e : vxavi::read_index(index))
    if (!e.removed) names.push_back(e.file);
  return names;
}

TEST(Retention, TheRulesRemoveTheOldestAndNeverTheNewest) {
  const int64_t end_of_last = kT0 + 4 * 60000 + 59000;
  struct Case {
    const char *what;
    vxavi::KeepRules rules;
    int64_t now_ms;
    std::size_t removed;
  };
  const Case cases[] = {
      {"no rule", {}, end_of_last, 0},
      {"keep 2", {2, 0, 0}, end_of_last, 3},
      {"keep 5", {5, 0, 0}, end_of_last, 0},
      {"keep 1", {1, 0, 0}, end_of_last, 4},
      {"3000 bytes", {0, 3000, 0}, end_of_last, 2},
      {"2999 bytes", {0, 2999, 0}, end_of_last, 3},
      {"1 byte: the newest stays", {0, 1, 0}, end_of_last, 4},
      // Segments that ended more than 2 minutes before 10:05:00 go (10:00 to 10:02 end before 10:03).
      {"2 minutes", {0, 0, 120000}, kT0 + 5 * 60000, 3},
      {"2 minutes, one that ends on the limit stays", {0, 0, 120000}, kT0 + 4 * 60000 + 59000, 2},
      {"a day later: the newest stays", {0, 0, 60000}, kT0 + 86400000, 4},
      {"any rule that is broken", {4, 4000, 180000}, end_of_last, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recording r = five_segments("keep");
    vxavi::IndexFile index(r.index);
    const vxavi::RetentionReport report = vxavi::apply_keep_rules(index, "", c.rules, c.now_ms);
    ASSERT_EQ(report.removed.size(), c.removed);
    EXPECT_EQ(report.bytes_freed, 1000 * c.removed);
    EXPECT_TRUE(report.left_alone.empty());
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(vxtest::file_exists(r.dir + "/" + r.entries[i].file), i >= c.removed) << i;
      if (i < c.removed) {
        EXPECT_EQ(report.removed[i], r.entries[i].file);
      }
    }
    // The index says so, and a second pass has nothing more to do.
    EXPECT_EQ(live_files(r.index).size(), 5 - c.removed);
    EXPECT_TRUE(vxavi::apply_keep_rules(index, "", c.rules, c.now_ms).removed.empty());
  }
}

// The oldest by its start, whatever the order of the lines (a repaired segment is listed late).
TEST(Retention, OldestIsByStartNotByLine) {
  Recording r;
  r.dir = vxtest::temp_path("keep_order");
  fs::create_directories(r.dir);
  r.index = r.dir + "/index.jsonl";
  make_segment(r, "b.avi", kT0 + 60000, 100);
  make_segment(r, "c.avi", kT0 + 120000, 100);
  make_segment(r, "a.avi", kT0, 100);
  vxavi::IndexFile index(r.index);
  const vxavi::RetentionReport report = vxavi::apply_keep_rules(index, "", {2, 0, 0}, kT0 + 180000);
  EXPECT_EQ(report.removed, std::vector<std::string>{"a.avi"});
  EXPECT_TRUE(vxtest::file_exists(r.dir + "/b.avi"));
  EXPECT_TRUE(vxtest::file_exists(r.dir + "/c.avi"));
}

// Whatever took a listed segment's place is left alone, with the reason, and the newest of the
// others still stays.
TEST(Retention, WhatIsNotTheFileMadeIsLeftAloneAndSaysWhy) {
  struct Case {
    const char *what;
    void (*change)(Recording &r);  // done to the oldest segment, cam-1000.avi
    const char *why;
  };
  const Case cases[] = {
      // Written beside it and renamed over it, as editors and copies do: of the same size.
      {"replaced by another file",
       [](Recording &r) {
         vxtest::write_file(r.dir + "/new.avi", std::vector<uint8_t>(1000, 1));
         fs::rename(r.dir + "/new.avi", r.dir + "/" + r.entries[0].file);
       },
       "it is another file than the one recorded under that name"},
      {"grown", [](Recording &r) { vxtest::write_file(r.dir + "/" + r.entries[0].file, std::vector<uint8_t>(1001, 1)); },
       "its size changed since it was closed"},
      {"a link to a file now",
       [](Recording &r) {
         const std::string p = r.dir + "/" + r.entries[0].file;
         fs::rename(p, r.dir + "/moved.avi");
         fs::create_symlink(r.dir + "/moved.avi", p);
       },
       "it is no regular file (a link, folder or device) now"},
      {"gone", [](Recording &r) { fs::remove(r.dir + "/" + r.entries[0].file); }, "it is gone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recording r;
    r.dir = vxtest::temp_path("keep_other");
    fs::create_directories(r.dir);
    r.index = r.dir + "/index.jsonl";
    for (int i = 0; i < 4; ++i) make_segment(r, "cam-100" + std::to_string(i) + ".avi", kT0 + i * 60000, 1000);
    c.change(r);
    const bool there = fs::exists(fs::symlink_status(r.dir + "/cam-1000.avi"));
    vxavi::IndexFile index(r.index);
    const vxavi::RetentionReport report = vxavi::apply_keep_rules(index, "", {1, 0, 0}, kT0 + 300000);
    EXPECT_EQ(report.removed, (std::vector<std::string>{"cam-1001.avi", "cam-1002.avi"}));
    ASSERT_EQ(report.left_alone.size(), 1u);
    EXPECT_EQ(report.left_alone[0].file, "cam-1000.avi");
    EXPECT_EQ(report.left_alone[0].why, c.why);
    EXPECT_EQ(fs::exists(fs::symlink_status(r.dir + "/cam-1000.avi")), there);
    EXPECT_TRUE(vxtest::file_exists(r.dir + "/cam-1003.avi"));
    if (std::string(c.what) == "a link to a file now") {
      EXPECT_TRUE(vxtest::file_exists(r.dir + "/moved.avi"));
    }
  }
}

// Lines that name no file of the recorder's: no identity (an older version's), a name outside the
// index's folder, a folder on the way that is a link now; and another recording's lines in a
// shared index, which its own rules count.
TEST(Retention, LinesThatNameNoFileOfOursAreLeftAlone) {
  Recording r;
  r.dir = vxtest::temp_path("keep_lines");
  fs::create_directories(r.dir);
  r.index = r.dir + "/index.jsonl";
  // An older version's line: no identity.
  SegmentEntry no_id = make_segment(r, "25/cam-235800.avi", kT0 - 36000000, 1000);
  no_id.id = {};
  const std::string line = vxavi::index_line(no_id);
  vxtest::write_file(r.index, std::vector<uint8_t>(line.begin(), line.end()));
  // Outside the folder: a file next to it, named by "..", and one by an absolute name.
  const std::string outside = r.dir + "-outside.avi";
  vxtest::write_file(outside, std::vector<uint8_t>(1000, 1));
  for (const std::string &name : {"../" + fs::path(outside).filename().string(), outside}) {
    SegmentEntry e;
    e.file = name;
    e.start_ms = kT0 - 60000;
    e.end_ms = e.start_ms + 59000;
    e.bytes = 1000;
    e.id = identity_of(outside);
    vxavi::append_index_line(r.index, vxavi::index_line(e));
  }
  // In a folder that is swapped for a link to another folder holding the same file.
  make_segment(r, "25/cam-235930.avi", kT0 - 36000000 + 90000, 1000);
  fs::rename(r.dir + "/25", r.dir + "/real-25");
  fs::create_directory_symlink(r.dir + "/real-25", r.dir + "/25");
  // Another recording's segment in the same index, and ours.
  make_segment(r, "26/door-100000.avi", kT0, 1000);
  make_segment(r, "26/cam-100000.avi", kT0, 1000);
  make_segment(r, "26/cam-100100.avi", kT0 + 60000, 1000);

  vxavi::IndexFile index(r.index);
  std::vector<vxavi::LeftAlone> left;
  const std::vector<SegmentEntry> countable = vxavi::countable_segments(index, "%d/cam-%H%M%S.avi", &left);
  std::vector<std::string> names;
  for (const SegmentEntry &e : countable) names.push_back(e.file);
  EXPECT_EQ(names, (std::vector<std::string>{"26/cam-100000.avi", "26/cam-100100.avi"}));
  std::vector<std::string> whys;
  for (const vxavi::LeftAlone &l : left) whys.push_back(l.file + ": " + l.why);
  ASSERT_EQ(whys.size(), 4u) << testing::PrintToString(whys);
  EXPECT_EQ(whys[0], "25/cam-235800.avi: its index line records no identity (written by an older version): remove it by hand");
  EXPECT_EQ(whys[1], "../" + fs::path(outside).filename().string() + ": its index line names a file outside the index's folder");
  EXPECT_EQ(whys[2], outside + ": its index line names a file outside the index's folder");
  EXPECT_EQ(whys[3], "25/cam-235930.avi: '25' is a symbolic link");

  const vxavi::RetentionReport report = vxavi::apply_keep_rules(index, "%d/cam-%H%M%S.avi", {1, 0, 0}, kT0 + 120000);
  EXPECT_EQ(report.removed, std::vector<std::string>{"26/cam-100000.avi"});
  EXPECT_EQ(report.left_alone.size(), 4u);
  for (const std::string &kept : {r.dir + "/real-25/cam-235800.avi", outside, r.dir + "/real-25/cam-235930.avi",
                                  r.dir + "/26/door-100000.avi", r.dir + "/26/cam-100100.avi"})
    EXPECT_TRUE(vxtest::file_exists(kept)) << kept;
  const std::string warning = vxavi::left_alone_text(report.left_alone, r.index);
  EXPECT_EQ(warning.rfind("4 segments the index '" + r.index + "' lists are left alone by the keep rules: '25/cam-235800.avi' (", 0),
            0u)
      << warning;
  EXPECT_NE(warning.find("; and 1 more"), std::string::npos) << warning;
  EXPECT_EQ(vxavi::left_alone_text({{"a.avi", "it is gone"}}, "i.jsonl"),
            "1 segment the index 'i.jsonl' lists is left alone by the keep rules: 'a.avi' (it is gone)");
}

// The removal itself: only a regular file of the identity and size given, in the folder given.
TEST(Retention, RemovalChecksTheFileInItsFolderJustBefore) {
  const std::string dir = vxtest::temp_path("remove_identical");
  fs::create_directories(dir);
  const vxavi::FolderRef folder = vxavi::open_folder(dir, false);
  vxtest::write_file(dir + "/seg.avi", std::vector<uint8_t>(10, 1));
  const vxavi::FileIdentity id = identity_of(dir + "/seg.avi");
  fs::create_symlink(dir + "/seg.avi", dir + "/link.avi");
  fs::create_directories(dir + "/folder.avi");
  struct Case {
    const char *name;
    vxavi::FileIdentity id;
    uint64_t bytes;
    vxavi::Removal outcome;
  };
  const Case cases[] = {
      {"link.avi", id, 10, vxavi::Removal::kNotOurs},
      {"folder.avi", id, 10, vxavi::Removal::kNotOurs},
      {"seg.avi", id, 11, vxavi::Removal::kNotOurs},
      {"seg.avi", {id.device, id.inode + 1}, 10, vxavi::Removal::kNotOurs},
      {"none.avi", id, 10, vxavi::Removal::kMissing},
      {"seg.avi", id, 10, vxavi::Removal::kRemoved},
      {"seg.avi", id, 10, vxavi::Removal::kMissing},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool before = fs::exists(fs::symlink_status(dir + "/" + c.name));
    const vxavi::RemovalResult r = vxavi::remove_identical(*folder, c.name, c.id, c.bytes);
    EXPECT_EQ(r.outcome, c.outcome) << r.why;
    EXPECT_EQ(fs::exists(fs::symlink_status(dir + "/" + c.name)), before && c.outcome != vxavi::Removal::kRemoved);
  }
  // A folder the run made goes only while it is that folder and empty.
  fs::create_directories(dir + "/made");
  const vxavi::FileIdentity made = identity_of(dir + "/made");
  vxtest::write_file(dir + "/made/x", {1});
  EXPECT_FALSE(vxavi::remove_made_folder(*folder, "made", made));
  fs::remove(dir + "/made/x");
  EXPECT_FALSE(vxavi::remove_made_folder(*folder, "made", {made.device, made.inode + 1}));
  EXPECT_TRUE(vxavi::remove_made_folder(*folder, "made", made));
  EXPECT_FALSE(fs::exists(dir + "/made"));
}

}  // namespace
