// Retention and the index as an attacker and a full disk meet them: planted files, links and hard
// links, hand-edited index lines, swapped folders. Only files the recorder made (by the identity
// its index line recorded) are ever removed, and the index lists only what is there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "cli.h"
#include "support/annexb.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::field;
using vxcli::lines_of;
using vxcli::quote;
using vxcli::vxavi;

namespace fs = std::filesystem;

namespace {

const vxtest::Bytes kPlanted = {'p', 'l', 'a', 'n', 't', 'e', 'd'};

// The sample: 4 s at 25 fps, a key frame every second, so --segment-time 1 makes 4 segments.
std::string stream() { return vxcli::sample_stream(); }

std::string fresh_dir(const std::string &name) {
  const std::string dir = vxtest::temp_path(name);
  fs::create_directories(dir);
  return dir;
}

// Every name below dir that is no folder (files and links), relative to it, sorted.
std::vector<std::string> names_below(const std::string &dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_symlink() || !it->is_directory()) out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of the files the index lists as there, in its order: removal lines applied (by name
// and, where they have one, by identity).
std::vector<std::string> live_lines(const std::string &index) {
  std::vector<std::string> live;
  for (const std::string &l : lines_of(index)) {
    if (field(l, "removed") != "true") {
      live.push_back(l);
      continue;
    }
    const std::string device = field(l, "device"), inode = field(l, "inode");
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const std::string &y) {
                                return field(y, "file") == field(l, "file") &&
                                       (device.empty() || (field(y, "device") == device && field(y, "inode") == inode));
                              }),
               live.end());
  }
  return live;
}

std::vector<std::string> listed(const std::string &index) {
  std::vector<std::string> out;
  for (const std::string &l : live_lines(index)) out.push_back(field(l, "file"));
  return out;
}

std::string identity_fields(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "";
  return ", \"device\": " + std::to_string(st.st_dev) + ", \"inode\": " + std::to_string(st.st_ino);
}

// An index line as a hand would write one.
std::string hand_line(const std::string &file, const std::string &start, uint64_t bytes, const std::string &extra = "") {
  return "{\"file\": \"" + file + "\", \"start\": \"" + start + "\", \"end\": \"" + start + "\", \"frames\": 25, \"bytes\": " +
         std::to_string(bytes) + extra + "}\n";
}

// Appended as another writer of the file would (O_APPEND), beside the recorder's own lines.
void append(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string record_args(const std::string &start, const std::string &rest) {
  return "record --segment-time 1 --start-time " + start + " " + rest;
}

// One attack or case: what is planted, the commands (run in the case's folder), and what must hold
// after: the exact names below the folder, the files the index lists, the last command's status
// and a piece of its standard error. Planted files must keep their bytes.
struct Case {
  const char *name;
  std::function<void(const std::string &dir)> plant;
  std::vector<std::string> commands;
  int status;
  std::string err_has;
  std::vector<std::string> names;
  std::vector<std::string> index_lists;  // of dir/i.jsonl
  std::vector<std::string> planted;      // files that must still hold kPlanted
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_dir("case");
    if (c.plant) c.plant(dir);
    vxcli::Run r{0, "", ""};
    for (const std::string &command : c.commands) {
      r.status = vxtest::run_command("cd " + quote(dir) + " && timeout 60 '" + VXAVI_PATH + "' " + command, &r.out, &r.err);
      if (&command != &c.commands.back()) {
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
      }
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(names_below(dir), c.names);
    // (An index the run refused to write may be a planted file of someone else's.)
    if (fs::is_regular_file(fs::symlink_status(dir + "/i.jsonl")) && vxtest::read_file(dir + "/i.jsonl") != kPlanted) {
      EXPECT_EQ(listed(dir + "/i.jsonl"), c.index_lists);
    }
    for (const std::string &p : c.planted) EXPECT_EQ(vxtest::read_file(dir + "/" + p), kPlanted) << p;
  }
}

const std::string kFirst = "2026-12-26T10:00:01Z";
const std::string kLater = "2026-12-26T11:00:01Z";

// Attacks with planted files, links and hand-edited lines in one run or across two.
TEST(CliRetention, PlantedFilesLinksAndHandEditedLinesAreLeftAlone) {
  const std::string s = quote(stream());
  const std::vector<Case> cases = {
      {"an index line through a link and '..', with the victim's own identity",
       [](const std::string &d) {
         fs::create_directories(d + "/victim/sub");
         fs::create_directories(d + "/seg");
         vxtest::write_file(d + "/victim/cam-095800.avi", kPlanted);
         fs::create_directory_symlink("../victim/sub", d + "/seg/link");
         append(d + "/i.jsonl", hand_line("seg/link/../../victim/cam-095800.avi", "2026-12-26T09:58:00.000Z", 7,
                                          identity_fields(d + "/victim/cam-095800.avi")));
         append(d + "/i.jsonl", hand_line("seg/link/../cam-095800.avi", "2026-12-26T09:58:00.000Z", 7,
                                          identity_fields(d + "/victim/cam-095800.avi")));
       },
       {record_args(kFirst, "--keep 1 --index i.jsonl " + s + " 'seg/cam-%H%M%S.avi'")},
       0,
       "left alone",
       {"i.jsonl", "seg/cam-100004.avi", "seg/link", "victim/cam-095800.avi"},
       {"seg/link/../../victim/cam-095800.avi", "seg/link/../cam-095800.avi", "seg/cam-100004.avi"},
       {"victim/cam-095800.avi"}},
      {"a pattern through a link and '..'",
       [](const std::string &d) {
         fs::create_directories(d + "/seg");
         fs::create_directories(d + "/victim");
         fs::create_directory_symlink("../victim", d + "/seg/x");
       },
       {record_args(kFirst, "--keep 2 --index i.jsonl " + s + " 'seg/x/../cam-%H%M%S.avi'")},
       0,
       "",
       {"i.jsonl", "seg/cam-100003.avi", "seg/cam-100004.avi", "seg/x"},
       {"seg/cam-100003.avi", "seg/cam-100004.avi"},
       {}},
      {"an earlier run's folder swapped for a link, same-named file planted behind it",
       [s](const std::string &d) {
         ASSERT_EQ(vxtest::run_command("cd " + quote(d) + " && '" + VXAVI_PATH + "' " +
                                       record_args(kFirst, "-q --index i.jsonl " + s + " 'seg/%H%M%S/cam.avi'")),
                   0);
         fs::rename(d + "/seg/100001", d + "/seg/100001.real");
         fs::create_directories(d + "/victim");
         vxtest::write_file(d + "/victim/cam.avi", kPlanted);
         fs::create_directory_symlink("../victim", d + "/seg/100001");
       },
       {record_args(kLater, "--keep 2 --index i.jsonl " + s + " 'seg/%H%M%S/cam.avi'")},
       0,
       "'seg/100001' is a symbolic link",
       {"i.jsonl", "seg/100001", "seg/100001.real/cam.avi", "seg/110003/cam.avi", "seg/110004/cam.avi", "victim/cam.avi"},
       {"seg/100001/cam.avi", "seg/110003/cam.avi", "seg/110004/cam.avi"},
       {"victim/cam.avi"}},
      {"an earlier run's file replaced by a planted one, and a hard link to a victim",
       [s](const std::string &d) {
         ASSERT_EQ(vxtest::run_command("cd " + quote(d) + " && '" + VXAVI_PATH + "' " +
                                       record_args(kFirst, "-q --index i.jsonl " + s + " 'cam-%H%M%S.avi'")),
                   0);
         fs::remove(d + "/cam-100001.avi");
         vxtest::write_file(d + "/cam-100001.avi", kPlanted);
         fs::remove(d + "/cam-100002.avi");
         vxtest::write_file(d + "/victim.avi", kPlanted);
         fs::create_hard_link(d + "/victim.avi", d + "/cam-100002.avi");
       },
       {record_args(kLater, "--keep 2 --index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       0,
       "left alone by the keep rules",
       {"cam-100001.avi", "cam-100002.avi", "cam-110003.avi", "cam-110004.avi", "i.jsonl", "victim.avi"},
       {"cam-100001.avi", "cam-100002.avi", "cam-110003.avi", "cam-110004.avi"},
       {"cam-100001.avi", "cam-100002.avi", "victim.avi"}},
      {"a stale line of yesterday for a file gone, a pattern without a date",
       [](const std::string &d) {
         append(d + "/i.jsonl", hand_line("cam-100004.avi", "2026-12-25T10:00:04.000Z", 30000,
                                          ", \"pattern\": \"cam-%H%M%S.avi\", \"device\": 1, \"inode\": 1"));
       },
       {record_args(kFirst, "--keep 4 --index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       0,
       "it is gone",
       {"cam-100001.avi", "cam-100002.avi", "cam-100003.avi", "cam-100004.avi", "i.jsonl"},
       {"cam-100001.avi", "cam-100002.avi", "cam-100003.avi", "cam-100004.avi"},
       {}},
      {"an earlier run's numbered names ('-001') count and go",
       [s](const std::string &d) {
         vxtest::write_file(d + "/cam-100001.avi", kPlanted);
         vxtest::write_file(d + "/cam-100002.avi", kPlanted);
         ASSERT_EQ(vxtest::run_command("cd " + quote(d) + " && '" + VXAVI_PATH + "' " +
                                       record_args(kFirst, "-q --index i.jsonl " + s + " 'cam-%H%M%S.avi'")),
                   0);
       },
       {record_args(kLater, "--keep 2 --index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       0,
       "",
       {"cam-100001.avi", "cam-100002.avi", "cam-110003.avi", "cam-110004.avi", "i.jsonl"},
       {"cam-110003.avi", "cam-110004.avi"},
       {"cam-100001.avi", "cam-100002.avi"}},
      {"an index above the segments' folder: export reads it, a later run's rule removes the first run's",
       [s](const std::string &d) {
         ASSERT_EQ(vxtest::run_command("cd " + quote(d) + " && '" + VXAVI_PATH + "' " +
                                       record_args(kFirst, "-q --index i.jsonl " + s + " 'seg/cam-%H%M%S.avi'")),
                   0);
       },
       {"export -q -y i.jsonl clip.mkv", record_args(kLater, "-q --keep 2 --index i.jsonl " + s + " 'seg/cam-%H%M%S.avi'")},
       0,
       "",
       {"clip.mkv", "i.jsonl", "seg/cam-110003.avi", "seg/cam-110004.avi"},
       {"seg/cam-110003.avi", "seg/cam-110004.avi"},
       {}},
      {"an index in another folder than the segments is refused before anything is made",
       nullptr,
       {record_args(kFirst, "--index w/idx.jsonl " + s + " 'seg/cam-%H%M%S.avi'")},
       1,
       "are not in the folder of the index 'w/idx.jsonl'",
       {},
       {},
       {}},
      {"an older index naming files from the working folder: exported, never removed",
       [s](const std::string &d) {
         ASSERT_EQ(vxtest::run_command("cd " + quote(d) + " && '" + VXAVI_PATH + "' " +
                                       record_args(kFirst, "-q --index i.jsonl " + s + " 'seg/cam-%H%M%S.avi'")),
                   0);
         // As an older version wrote it for --index w/i.jsonl: no identity, names from the working folder.
         fs::create_directories(d + "/w");
         std::string old;
         for (std::string l : lines_of(d + "/i.jsonl")) old += l.substr(0, l.find(", \"pattern\"")) + "}\n";
         vxtest::write_file(d + "/w/i.jsonl", vxtest::Bytes(old.begin(), old.end()));
         fs::remove(d + "/i.jsonl");
         fs::copy_file(d + "/w/i.jsonl", d + "/i.jsonl");
       },
       {"export -q -y w/i.jsonl clip.mkv", record_args(kLater, "--keep 1 --index i.jsonl " + s + " 'seg/cam-%H%M%S.avi'")},
       0,
       "written by an older version",
       {"clip.mkv", "i.jsonl", "seg/cam-100001.avi", "seg/cam-100002.avi", "seg/cam-100003.avi", "seg/cam-100004.avi",
        "seg/cam-110004.avi", "w/i.jsonl"},
       {"seg/cam-100001.avi", "seg/cam-100002.avi", "seg/cam-100003.avi", "seg/cam-100004.avi", "seg/cam-110004.avi"},
       {}},
  };
  run_cases(cases);
}

// The index is opened as every other output: never through a link or into a hard-linked file, a
// FIFO or device refused at once (nothing blocks), its folder made.
TEST(CliRetention, TheIndexIsOpenedAsAnOutput) {
  const std::string s = quote(stream());
  const std::vector<Case> cases = {
      {"a symbolic link to a file",
       [](const std::string &d) {
         vxtest::write_file(d + "/victim", kPlanted);
         fs::create_symlink("victim", d + "/i.jsonl");
       },
       {record_args(kFirst, "--index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       1,
       "is a symbolic link",
       {"i.jsonl", "victim"},
       {},
       {"victim"}},
      {"a dangling link",
       [](const std::string &d) { fs::create_symlink("made-by-the-link", d + "/i.jsonl"); },
       {record_args(kFirst, "--index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       1,
       "is a symbolic link",
       {"i.jsonl"},
       {},
       {}},
      {"a hard link",
       [](const std::string &d) {
         vxtest::write_file(d + "/victim", kPlanted);
         fs::create_hard_link(d + "/victim", d + "/i.jsonl");
       },
       {record_args(kFirst, "--index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       1,
       "has 2 names (hard links)",
       {"i.jsonl", "victim"},
       {},
       {"victim"}},
      {"a FIFO",
       [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/i.jsonl").c_str(), 0644), 0); },
       {record_args(kFirst, "--index i.jsonl " + s + " 'cam-%H%M%S.avi'")},
       1,
       "is a FIFO",
       {"i.jsonl"},
       {},
       {}},
      {"a device", nullptr, {record_args(kFirst, "--index /dev/null " + s + " '/dev/cam-%H%M%S.avi'")}, 1, "is a device", {}, {}, {}},
      {"its folder is made",
       nullptr,
       {record_args(kFirst, "-q --index new/folder/i.jsonl " + s + " 'new/folder/cam-%H%M%S.avi'"),
        "export -q -y new/folder/i.jsonl clip.mkv"},
       0,
       "",
       {"clip.mkv", "new/folder/cam-100001.avi", "new/folder/cam-100002.avi", "new/folder/cam-100003.avi",
        "new/folder/cam-100004.avi", "new/folder/i.jsonl"},
       {},
       {}},
  };
  run_cases(cases);
}

// repair --index: one line per file, a listed file refused, the start to the millisecond.
TEST(CliRetention, RepairListsAFileOnceWithItsStartToTheMillisecond) {
  const std::string dir = fresh_dir("repair");
  const std::string index = dir + "/i.jsonl";
  // Key frames at .840: the second segment's first frame is 10:00:02.840.
  ASSERT_EQ(vxavi("record -q --segment-time 2 --start-time 2026-12-26T10:00:00.840Z --index " + quote(index) + " " +
                  quote(stream()) + " " + quote(dir + "/cam-%H%M%S.avi")).status, 0);
  std::vector<std::string> lines = lines_of(index);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(field(lines[1], "file"), "cam-100002.avi");
  ASSERT_EQ(field(lines[1], "start"), "2026-12-26T10:00:02.840+00:00");
  // As a recorder killed in the second segment leaves it: the last line never written.
  vxtest::write_file(index, vxtest::Bytes(lines[0].begin(), lines[0].end()));
  append(index, "\n");
  const std::string fixed = quote(dir + "/fixed-100002.avi");
  for (const char *y : {"", "-y "}) {
    SCOPED_TRACE(y);
    const vxcli::Run r = vxavi("repair " + std::string(y) + "--index " + quote(index) + " " + quote(dir + "/cam-100002.avi") + " " + fixed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed(index), (std::vector<std::string>{"cam-100000.avi", "fixed-100002.avi"}));
    const std::string last = lines_of(index).back();
    EXPECT_EQ(field(last, "start"), "2026-12-26T10:00:02.840+00:00") << "the frame after the segment before it";
    EXPECT_EQ(field(last, "repaired_from"), "cam-100002.avi");
  }
  // The clip over both holds every frame once.
  const vxcli::Run clip = vxavi("export -y --json " + quote(index) + " " + quote(dir + "/clip.mkv"));
  ASSERT_EQ(clip.status, 0) << clip.err;
  EXPECT_NE(clip.out.find("\"video\": {\"frames\": 100,"), std::string::npos) << clip.out;
  // A listed file (closed by its recorder) is refused, and nothing is made.
  const vxcli::Run listed_one = vxavi("repair --index " + quote(index) + " " + quote(dir + "/cam-100000.avi") + " " +
                                      quote(dir + "/again.avi"));
  EXPECT_EQ(listed_one.status, 1);
  EXPECT_NE(listed_one.err.find("is listed in the index"), std::string::npos) << listed_one.err;
  EXPECT_FALSE(fs::exists(dir + "/again.avi"));
  EXPECT_EQ(listed(index), (std::vector<std::string>{"cam-100000.avi", "fixed-100002.avi"}));
}

// A clip over a span the rules partly removed says so.
TEST(CliRetention, AClipOverRemovedSegmentsSaysSo) {
  const std::string dir = fresh_dir("clip");
  ASSERT_EQ(vxavi(record_args(kFirst, "-q --keep 2 --index " + quote(dir + "/i.jsonl") + " " + quote(stream()) + " " +
                              quote(dir + "/cam-%H%M%S.avi"))).status, 0);
  const vxcli::Run r = vxavi("export -y " + quote(dir + "/i.jsonl") + " --from 10:00:01 --to 10:00:04.5 " + quote(dir + "/c.mkv"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 segments from 2026-12-26T10:00:01.000+00:00 to 2026-12-26T10:00:02.960+00:00 of the span asked "
                       "for were removed"), std::string::npos) << r.err;
}

// Standard output that cannot be written fails the command (exit 1, the system's reason).
TEST(CliRetention, StandardOutputThatFailsFailsTheCommand) {
  const std::string dir = fresh_dir("stdout");
  const std::string s = quote(stream());
  ASSERT_EQ(vxavi(record_args(kFirst, "-q --index " + quote(dir + "/i.jsonl") + " " + s + " " + quote(dir + "/cam-%H%M%S.avi"))).status, 0);
  for (const std::string &args : {"inspect " + s, "inspect --json " + s, "record -y --json " + s + " " + quote(dir + "/r.avi"),
                                  "export -y --json " + quote(dir + "/i.jsonl") + " " + quote(dir + "/c.mkv")}) {
    SCOPED_TRACE(args);
    // Standard output to /dev/full (inside the group, so that it stays there), standard error to the test.
    std::string err;
    const int status = vxtest::run_command("{ '" + std::string(VXAVI_PATH) + "' " + args + " >/dev/full; }", nullptr, &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("cannot write standard output: No space left on device"), std::string::npos) << err;
  }
  const vxcli::Run dev = vxavi("record -y " + s + " /dev/full");
  EXPECT_EQ(dev.status, 1);
  EXPECT_NE(dev.err.find("No space left on device"), std::string::npos) << dev.err;
}

// A tiny tmpfs (root only): a full disk during record, repair and inspect --svg.
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("full");
    if (geteuid() != 0 || mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=96k") != 0)
      GTEST_SKIP() << "needs root to mount a small tmpfs";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(FullDisk, RecordListsWhatItClosedAndSaysWhy) {
  const vxcli::Run r = vxavi(record_args(kFirst, "--index " + quote(dir_ + "/i.jsonl") + " " + quote(stream()) + " " +
                                             quote(dir_ + "/cam-%H%M%S.avi")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // Every segment on the disk is listed, the one the disk stopped too (as unfinished).
  std::vector<std::string> segments;
  for (const std::string &n : names_below(dir_))
    if (n != "i.jsonl") segments.push_back(n);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(listed(dir_ + "/i.jsonl"), segments);
  for (const std::string &n : segments) EXPECT_GE(vxcli::probe_frames(dir_ + "/" + n, "v:0"), 1) << n;
}

TEST_F(FullDisk, FailedCommandsLeaveNoPartialOutput) {
  // A recording outside the small disk, 119 kB: more than the disk holds.
  const std::string big = vxtest::temp_path("big.avi");
  ASSERT_EQ(vxavi("record -q -y " + quote(stream()) + " " + quote(big)).status, 0);
  const vxcli::Run repair = vxavi("repair " + quote(big) + " " + quote(dir_ + "/fixed.avi"));
  EXPECT_EQ(repair.status, 1);
  EXPECT_NE(repair.err.find("No space left on device"), std::string::npos) << repair.err;
  // The disk filled up to its last byte.
  vxtest::run_command("dd if=/dev/zero of=" + quote(dir_ + "/fill") + " bs=1024 2>/dev/null");
  const vxcli::Run svg = vxavi("inspect --svg " + quote(dir_ + "/t.svg") + " " + quote(stream()));
  EXPECT_EQ(svg.status, 1) << svg.err;
  EXPECT_EQ(names_below(dir_), (std::vector<std::string>{"fill"}));
}

// A segment whose folder is renamed while it is written is complete where the folder is now: said
// so, not listed, and the recording goes on.
TEST(CliRetention, AFolderRenamedMidWriteIsReportedAsMoved) {
  const vxtest::Bytes data = vxtest::read_file(stream());
  const std::string dir = fresh_dir("moved");
  const std::string err = dir + "/../moved.err";
  const vxcli::Piped rec = vxcli::start_piped({"record", "--segment-time", "2", "--start-time", "2026-12-26T10:00:00Z",
                                               "--index", dir + "/i.jsonl", "-", dir + "/seg/%H%M%S/cam.avi"},
                                              "/dev/null", err);
  ASSERT_GT(rec.pid, 0);
  // Up to 3.4 s: the segment of 10:00:02 is open, its first second written.
  const size_t part = data.size() * 85 / 100;
  ASSERT_EQ(write(rec.pipe_in, data.data(), part), static_cast<ssize_t>(part));
  int status = 0;
  while (!fs::exists(dir + "/seg/100002/cam.avi")) {
    ASSERT_EQ(waitpid(rec.pid, &status, WNOHANG), 0) << "record ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::rename(dir + "/seg/100002", dir + "/seg/100002.moved");
  ASSERT_EQ(write(rec.pipe_in, data.data() + part, data.size() - part), static_cast<ssize_t>(data.size() - part));
  close(rec.pipe_in);
  waitpid(rec.pid, &status, 0);
  const vxtest::Bytes e = vxtest::read_file(err);
  const std::string text(e.begin(), e.end());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("'" + dir + "/seg/100002/cam.avi' was moved while it was written"), std::string::npos) << text;
  EXPECT_NE(text.find("it is complete, now at '" + fs::canonical(dir).string() + "/seg/100002.moved/cam.avi'"),
            std::string::npos) << text;
  EXPECT_EQ(listed(dir + "/i.jsonl"), (std::vector<std::string>{"seg/100000/cam.avi"}));
  EXPECT_EQ(vxcli::probe_frames(dir + "/seg/100002.moved/cam.avi", "v:0"), 50);
}

// A run of --segment-time 1 --keep 5 while another thread keeps swapping the listed segments'
// folders for links to a victim's folder, planting same-named files there and in folders the run
// is about to use, and appending hostile lines to the index: every planted file survives, the
// run's own files beyond the newest 5 are gone. 24 s of stream, fed at twice its pace.
// (bench/retention_soak.sh runs the same for ten minutes.)
TEST(CliRetention, KeepFiveWhileFoldersAreSwappedAndFilesPlanted) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  constexpr int kSeconds = 24;
  const std::string es = vxtest::temp_path("soak.h264");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " +
                                std::to_string(kSeconds * 25) + " -c:v libx264 -preset ultrafast -bf 0 -g 25 "
                                "-keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -f h264 " + quote(es)),
            0);
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), static_cast<size_t>(kSeconds * 25));
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(static_cast<int64_t>(i) * 3600);
  const vxcli::TimedStream live = vxcli::build_timed_stream(units, ticks, 0);

  // A recorder that ends early shows in its status and messages (broken_pipe.cpp: not as the
  // test's SIGPIPE).
  const std::string dir = fresh_dir("soak");
  const std::string index = dir + "/i.jsonl";
  fs::create_directories(dir + "/seg");
  fs::create_directories(dir + "/victim");
  const vxcli::Piped rec = vxcli::start_piped({"record", "-q", "--segment-time", "1", "--keep", "5", "--start-time",
                                               "2026-12-26T10:00:00Z", "--index", index, "-", dir + "/seg/%M%S/cam.avi"},
                                              "/dev/null", dir + "/../soak.err");
  ASSERT_GT(rec.pid, 0);

  std::atomic<bool> stop{false};
  std::vector<std::string> planted;  // relative to dir
  std::thread attacker([&] {
    std::set<std::string> swapped;
    int round = 0;
    auto plant = [&](const std::string &rel) {
      std::error_code ec;
      fs::create_directories(fs::path(dir + "/" + rel).parent_path(), ec);
      if (vxtest::file_exists(dir + "/" + rel)) return;
      vxtest::write_file(dir + "/" + rel, kPlanted);
      planted.push_back(rel);
    };
    while (!stop.load()) {
      ++round;
      for (const std::string &file : listed(index)) {
        if (file.rfind("seg/", 0) != 0 || file.size() < 9) continue;
        const std::string folder = file.substr(0, file.find('/', 4));  // seg/MMSS
        const std::string mmss = folder.substr(4);
        if (swapped.count(folder) != 0 || mmss.find('.') != std::string::npos) continue;
        swapped.insert(folder);
        // Every other listed folder: moved away, a link to the victim's folder in its place with a
        // file of the same name behind it.
        if (swapped.size() % 2 == 0) {
          std::error_code ec;
          fs::rename(dir + "/" + folder, dir + "/" + folder + ".moved", ec);
          if (ec) continue;
          for (std::string &p : planted)
            if (p.rfind(folder + "/", 0) == 0) p = folder + ".moved" + p.substr(folder.size());
          plant("victim/" + mmss + "/" + file.substr(folder.size() + 1));
          fs::create_directory_symlink("../victim/" + mmss, dir + "/" + folder, ec);
        }
        // A file by the name the run is about to use, three seconds on.
        const int next = std::stoi(mmss) + 3;
        char ahead[16];
        std::snprintf(ahead, sizeof ahead, "%04d", next % 100 >= 60 ? next + 40 : next);
        plant("seg/" + std::string(ahead) + "/cam.avi");
        // Hand-edited lines: through the link, with '..', absolute, and a removal mark for a live file.
        const std::string victim = "victim/" + mmss + "/cam.avi";
        append(index, hand_line(folder + "/cam.avi", "2026-12-26T09:00:00.000Z", 7, identity_fields(dir + "/" + victim)));
        append(index, hand_line("seg/../" + victim, "2026-12-26T09:00:01.000Z", 7, identity_fields(dir + "/" + victim)));
        append(index, hand_line(dir + "/" + victim, "2026-12-26T09:00:02.000Z", 7, identity_fields(dir + "/" + victim)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Fed in pieces of a quarter second of stream, twice as fast as it was recorded.
  bool fed = true;
  for (size_t frame = 0; frame < units.size() && fed; frame += 6) {
    const size_t from = live.video_offsets[frame];
    const size_t to = frame + 6 < units.size() ? live.video_offsets[frame + 6] : live.bytes.size();
    fed = write(rec.pipe_in, live.bytes.data() + from, to - from) == static_cast<ssize_t>(to - from);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  close(rec.pipe_in);
  int status = 0;
  waitpid(rec.pid, &status, 0);
  stop = true;
  attacker.join();
  const vxtest::Bytes err = vxtest::read_file(dir + "/../soak.err");
  ASSERT_TRUE(fed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(err.begin(), err.end());

  // Every planted file is there with its bytes.
  ASSERT_FALSE(planted.empty());
  for (const std::string &p : planted) EXPECT_EQ(vxtest::read_file(dir + "/" + p), kPlanted) << p;
  // The run's own segments (the lines with a pattern: the hand-made ones have none), newest last.
  std::vector<std::string> own;
  for (const std::string &l : lines_of(index))
    if (!field(l, "pattern").empty() && field(l, "removed").empty()) own.push_back(field(l, "file"));
  ASSERT_GE(own.size(), static_cast<size_t>(kSeconds - 1));
  std::set<std::string> kept;
  for (const std::string &l : live_lines(index))
    if (!field(l, "pattern").empty()) kept.insert(field(l, "file"));
  EXPECT_EQ(kept, std::set<std::string>(own.end() - 5, own.end()));
  // Below the folder: the planted files, the newest five (at their names or in a moved folder)
  // and the index, nothing else.
  std::vector<std::string> expected(planted.begin(), planted.end());
  for (auto it = own.end() - 5; it != own.end(); ++it) {
    const std::string folder = it->substr(0, it->rfind('/'));
    const bool moved = fs::is_symlink(dir + "/" + folder);
    expected.push_back(moved ? folder + ".moved" + it->substr(folder.size()) : *it);
  }
  expected.push_back("i.jsonl");
  std::vector<std::string> files;
  for (const std::string &n : names_below(dir))
    if (!fs::is_symlink(dir + "/" + n)) files.push_back(n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

}  // namespace
