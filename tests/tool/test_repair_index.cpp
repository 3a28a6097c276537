// repair --index on its own: where the rebuilt segment's start comes from (the segment before it,
// the broken file's last change, the name's second), the lines it replaces, and the files it
// refuses to list before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/repair_index.h"
#include "output/segments.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kT = 1798279200000;  // 2026-12-26T10:00:00Z, a whole second
const std::string kPattern = "cam-%Y%m%d-%H%M%S.avi";
constexpr double kFps = 25;
constexpr uint64_t kFrames = 50;     // 1960 ms from the first frame to the last
constexpr int64_t kLengthMs = 1960;

std::string fresh_dir(const std::string &name) {
  const std::string dir = vxtest::temp_path("repair_index_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

vxavi::FileIdentity make_file(const std::string &path, std::size_t bytes, uint64_t *size = nullptr) {
  vxtest::write_file(path, std::vector<uint8_t>(bytes, 0x5a));
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void set_changed(const std::string &path, int64_t ms) {
  const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

vxavi::SegmentEntry segment(const std::string &file, int64_t start_ms, int64_t end_ms) {
  vxavi::SegmentEntry e;
  e.file = file;
  e.start_ms = start_ms;
  e.end_ms = end_ms;
  e.frames = 10;
  e.pattern = kPattern;
  return e;
}

void write_index(const std::string &path, const std::vector<vxavi::SegmentEntry> &lines) {
  std::string text;
  for (const vxavi::SegmentEntry &e : lines) text += vxavi::index_line(e);
  vxtest::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The rebuilt file made as repair makes it: its identity is what the index line records.
vxavi::CreatedOutput made(const std::string &path) {
  vxavi::CreatedOutput c;
  c.path = path;
  const vxavi::FileIdentity id = make_file(path, 4096);
  c.device = id.device;
  c.inode = id.inode;
  return c;
}

TEST(RepairIndex, TheStartComesFromTheSegmentBeforeTheFilesChangeOrTheNamesSecond) {
  struct Case {
    const char *what;
    std::string broken;      // its name below the index's folder
    int64_t before_start;    // the segment listed before it
    int64_t before_end;
    int64_t changed;         // the broken file's last change
    int64_t start;           // the rebuilt segment's start
  };
  const std::string named = vxavi::expand_name_pattern(kPattern, kT + 2000);
  const Case cases[] = {
      {"the frame after the segment before falls in the name's second", named, kT, kT + 2800, kT + 9000, kT + 2840},
      {"else the file's last change less its length, in that second", named, kT, kT + 1000, kT + 2500 + kLengthMs,
       kT + 2500},
      {"else the name's second", named, kT, kT + 1000, kT + 9000, kT + 2000},
      {"never before the segment before it ends", named, kT + 1500, kT + 3500, kT + 2500 + kLengthMs, kT + 3540},
      {"a name the pattern did not make: the file's last change", "other.avi", kT, kT + 1000, kT + 7000 + kLengthMs,
       kT + 7000},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_dir("start" + std::to_string(++n));
    const std::string index = dir + "/i.jsonl";
    write_index(index, {segment(vxavi::expand_name_pattern(kPattern, kT), c.before_start, c.before_end)});
    make_file(dir + "/" + c.broken, 100);
    set_changed(dir + "/" + c.broken, c.changed);
    vxavi::RepairIndex r(index, dir + "/" + c.broken, dir + "/fixed.avi");
    r.add(made(dir + "/fixed.avi"), kFps, kFrames, 2, 1.5);
    EXPECT_EQ(r.replaced(), 0u);
    const std::vector<vxavi::SegmentEntry> listed = vxavi::read_index(index);
    ASSERT_EQ(listed.size(), 2u);
    const vxavi::SegmentEntry &e = listed.back();
    EXPECT_EQ(e.file, "fixed.avi");
    EXPECT_EQ(e.start_ms, c.start);
    EXPECT_EQ(e.end_ms, c.start + kLengthMs);
    EXPECT_EQ(e.frames, kFrames);
    EXPECT_EQ(e.key_frames, 2u);
    EXPECT_TRUE(e.repaired);
    EXPECT_FALSE(e.stamps_known);
    EXPECT_EQ(e.repaired_from, c.broken);
    EXPECT_EQ(e.pattern, c.broken == named ? kPattern : "");
    EXPECT_EQ(e.bytes, 4096u);
  }
}

// The unclosed line its recorder wrote (a full disk) and an earlier rebuild into the same file
// give way: each is marked replaced, and the index lists the segment once.
TEST(RepairIndex, EarlierLinesOfTheSameSegmentAreReplaced) {
  const std::string dir = fresh_dir("replaced");
  const std::string index = dir + "/i.jsonl";
  const std::string broken = vxavi::expand_name_pattern(kPattern, kT + 2000);
  vxavi::SegmentEntry unclosed = segment(broken, kT + 2040, kT + 3000);
  unclosed.finished = false;
  vxavi::SegmentEntry earlier = segment("fixed.avi", kT + 2040, kT + 3000);
  earlier.repaired = true;
  earlier.repaired_from = broken;
  write_index(index, {segment(vxavi::expand_name_pattern(kPattern, kT), kT, kT + 1960), unclosed, earlier});
  make_file(dir + "/" + broken, 100);
  vxavi::RepairIndex r(index, dir + "/" + broken, dir + "/fixed.avi");
  r.add(made(dir + "/fixed.avi"), kFps, kFrames, 1, 0);
  EXPECT_EQ(r.replaced(), 2u);
  std::vector<std::string> live;
  for (const vxavi::SegmentEntry &e : vxavi::read_index(index))
    if (!e.removed) live.push_back(e.file);
  EXPECT_EQ(live, (std::vector<std::string>{vxavi::expand_name_pattern(kPattern, kT), "fixed.avi"}));
  const std::vector<uint8_t> text = vxtest::read_file(index);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "three lines, two removal marks, the new line";
}

// What cannot be listed is refused before the rebuilt file is made, and the index is left as it is.
TEST(RepairIndex, WhatCannotBeListedIsRefusedBeforeAnythingIsWritten) {
  const std::string dir = fresh_dir("refused");
  const std::string index = dir + "/i.jsonl";
  const std::string broken = vxavi::expand_name_pattern(kPattern, kT + 2000);
  make_file(dir + "/" + broken, 100);
  uint64_t bytes = 0;
  const vxavi::FileIdentity old_id = make_file(dir + "/old-fixed.avi", 300, &bytes);
  vxavi::SegmentEntry rebuilt = segment("old-fixed.avi", kT + 2040, kT + 3000);
  rebuilt.repaired = true;
  rebuilt.repaired_from = broken;
  rebuilt.id = old_id;
  rebuilt.bytes = bytes;
  struct Case {
    const char *what;
    std::vector<vxavi::SegmentEntry> lines;
    std::string fixed;
    const char *message;
  };
  const Case cases[] = {
      {"outside the index's folder", {}, fs::path(dir).parent_path().string() + "/elsewhere.avi",
       "is not in the folder of the index"},
      {"the broken file is listed as closed", {segment(broken, kT + 2040, kT + 3000)}, dir + "/fixed.avi",
       "as a segment its recorder closed"},
      {"rebuilt into another listed file already", {rebuilt}, dir + "/fixed.avi", "was rebuilt into 'old-fixed.avi' already"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_index(index, c.lines);
    const std::vector<uint8_t> before = vxtest::read_file(index);
    try {
      vxavi::RepairIndex r(index, dir + "/" + broken, c.fixed);
      ADD_FAILURE() << "no failure";
    } catch (const vxavi::Failure &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(vxtest::read_file(index), before);
  }
  // A rebuilt file whose name leads to another file by the time it is listed.
  write_index(index, {});
  vxavi::RepairIndex r(index, dir + "/" + broken, dir + "/fixed.avi");
  vxavi::CreatedOutput created = made(dir + "/fixed.avi");
  make_file(dir + "/other.avi", 10);
  fs::rename(dir + "/other.avi", dir + "/fixed.avi");
  EXPECT_THROW(r.add(created, kFps, kFrames, 1, 0), vxavi::Failure);
  EXPECT_TRUE(vxtest::read_file(index).empty());
}

}  // namespace
