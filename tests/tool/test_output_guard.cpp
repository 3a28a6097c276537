// The output guard (tools/vxavi/output/output_guard.h) on its own: every way a user's file could
// be written over, written through or removed by a command that opens an output, and the folder
// walk that retention and the segment index rely on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "output/output_guard.h"
#include "stage_test.h"
#include "support/test_files.h"

namespace {

using vxstage::failure_of;

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;
const Bytes kUsers = {'m', 'i', 'n', 'e'};

std::string fresh_dir(const std::string &name) {
  const std::string dir = vxtest::temp_path(name);
  fs::create_directories(dir);
  return dir;
}

bool is_link(const std::string &p) { return fs::is_symlink(fs::symlink_status(p)); }

void write_fd(int fd, const char *text) { ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text))); }

// What a name in the folder holds before a command opens it, and what the guard must make of it.
enum class Before { Nothing, File, HardLink, LinkToFile, DanglingLink, Folder, LinkToNull };

struct Scene {
  std::string dir, out, other;  // other: the link's target or the hard link's other name
};

Scene set_up(const std::string &name, Before before) {
  Scene s{fresh_dir(name), "", ""};
  s.out = s.dir + "/out.avi";
  s.other = s.dir + "/users.avi";
  switch (before) {
    case Before::Nothing: break;
    case Before::File: vxtest::write_file(s.out, kUsers); break;
    case Before::HardLink:
      vxtest::write_file(s.other, kUsers);
      fs::create_hard_link(s.other, s.out);
      break;
    case Before::LinkToFile:
      vxtest::write_file(s.other, kUsers);
      fs::create_symlink(s.other, s.out);
      break;
    case Before::DanglingLink: fs::create_symlink(s.other, s.out); break;
    case Before::Folder: fs::create_directories(s.out + "/inside"); break;
    case Before::LinkToNull: fs::create_symlink("/dev/null", s.out); break;
  }
  return s;
}

// create_output and create_output_in, with and without -y, over everything a name may hold: the
// user's data is never written or removed unasked, a link is never written through to a file, a
// hard link's other name keeps its data.
TEST(OutputGuard, CreatingAnOutputNeverWritesIntoAUsersFile) {
  struct Case {
    const char *what;
    Before before;
    bool overwrite;
    const char *error;  // "" when it opens; OUT for the output's name
    bool regular;       // a file made (not a device)
  };
  const Case cases[] = {
      {"a new name", Before::Nothing, false, "", true},
      {"a file", Before::File, false, "'OUT' exists (use -y to replace it)", false},
      {"a file, -y", Before::File, true, "", true},
      {"a hard link", Before::HardLink, false, "'OUT' exists (use -y to replace it)", false},
      {"a hard link, -y", Before::HardLink, true, "", true},
      {"a link to a file", Before::LinkToFile, false, "'OUT' exists (use -y to replace it)", false},
      {"a link to a file, -y", Before::LinkToFile, true, "", true},
      {"a dangling link", Before::DanglingLink, false, "'OUT' is a symbolic link to a missing file (use -y to replace the link)", false},
      {"a dangling link, -y", Before::DanglingLink, true, "", true},
      {"a folder", Before::Folder, false, "'OUT' is a directory", false},
      {"a folder, -y", Before::Folder, true, "'OUT' is a directory", false},
      {"a link to /dev/null", Before::LinkToNull, false, "", false},
  };
  for (const bool in_folder : {false, true}) {
    for (const Case &c : cases) {
      // Inside a folder no name is followed: a link to a device is a name like any other.
      if (in_folder && c.before == Before::LinkToNull) continue;
      SCOPED_TRACE(std::string(c.what) + (in_folder ? " (in a folder)" : ""));
      const Scene s = set_up(in_folder ? "guard_in" : "guard", c.before);
      vxavi::CreatedOutput out;
      const std::string error = failure_of([&] {
        if (in_folder) {
          const vxavi::FolderRef folder = vxavi::open_folder(s.dir, false);
          out = vxavi::create_output_in(*folder, "out.avi", s.out, c.overwrite);
        } else {
          out = vxavi::create_output(s.out, c.overwrite);
        }
      });
      std::string expected = c.error;
      // A folder's names are never followed, so a dangling link is just a name that exists there.
      if (in_folder && c.before == Before::DanglingLink && !c.overwrite) expected = "'OUT' exists (use -y to replace it)";
      if (const std::size_t p = expected.find("OUT"); p != std::string::npos) expected.replace(p, 3, s.out);
      EXPECT_EQ(error, expected);
      // What the user had is there as it was, under every name it had.
      const bool kept_by_name = !c.overwrite || *c.error != '\0';
      if (c.before == Before::File && kept_by_name) {
        EXPECT_EQ(vxtest::read_file(s.out), kUsers);
      }
      if (c.before == Before::HardLink || c.before == Before::LinkToFile) {
        EXPECT_EQ(vxtest::read_file(s.other), kUsers);
      }
      if (c.before == Before::DanglingLink) {
        EXPECT_FALSE(fs::exists(s.other));
      }
      if (c.before == Before::Folder) {
        EXPECT_TRUE(fs::is_directory(s.out + "/inside"));
      }
      if (!error.empty()) {
        EXPECT_EQ(out.fd, -1);
        if (c.before == Before::LinkToFile || c.before == Before::DanglingLink) {
          EXPECT_TRUE(is_link(s.out));
        }
        continue;
      }
      ASSERT_GE(out.fd, 0);
      EXPECT_EQ(out.path, s.out);
      EXPECT_EQ(out.regular, c.regular);
      write_fd(out.fd, "new");
      if (!c.regular) continue;
      // A file of its own under the name, opened by a path that leads to it alone.
      EXPECT_FALSE(is_link(s.out));
      EXPECT_EQ(fs::hard_link_count(s.out), 1u);
      EXPECT_EQ(vxtest::read_file(s.out), (Bytes{'n', 'e', 'w'}));
      struct stat st {};
      ASSERT_EQ(::stat(out.open_path.c_str(), &st), 0) << out.open_path;
      EXPECT_EQ(st.st_ino, out.inode);
      EXPECT_NO_THROW(vxavi::check_opened(out, out.fd));
    }
  }
}

TEST(OutputGuard, CreatingAnOutputInAMissingFolderSaysWhy) {
  const std::string dir = fresh_dir("guard_missing");
  EXPECT_EQ(failure_of([&] { vxavi::create_output(dir + "/no/out.avi", true); }),
            "cannot create '" + dir + "/no/out.avi': No such file or directory");
  EXPECT_EQ(failure_of([&] { vxavi::open_folder(dir + "/no", false); }),
            "cannot open the folder '" + dir + "/no': No such file or directory");
  EXPECT_TRUE(vxavi::open_folder(dir + "/no/deeper", true) != nullptr);
  EXPECT_TRUE(fs::is_directory(dir + "/no/deeper"));
}

// A command that failed takes back only the file it made: never a file someone put under the name
// since, and never one it was told to keep.
TEST(OutputGuard, DiscardingRemovesOnlyTheFileMade) {
  const std::string dir = fresh_dir("guard_discard");
  const std::string path = dir + "/out.mp4";
  {
    vxavi::CreatedOutput out = vxavi::create_output(path, false);
    vxavi::DiscardUnlessKept guard(out);
  }
  EXPECT_FALSE(fs::exists(path)) << "a failed command's output stays";
  {
    vxavi::CreatedOutput out = vxavi::create_output(path, false);
    vxavi::DiscardUnlessKept guard(out);
    guard.keep();
  }
  EXPECT_TRUE(fs::exists(path)) << "a kept output was removed";
  {
    // The user moved the output away and put a file of theirs under its name meanwhile.
    vxavi::CreatedOutput out = vxavi::create_output(path, true);
    fs::rename(path, dir + "/moved.mp4");
    vxtest::write_file(path, kUsers);
    vxavi::discard_output(out);
    EXPECT_EQ(vxtest::read_file(path), kUsers);
    EXPECT_TRUE(fs::exists(dir + "/moved.mp4"));
  }
  {
    // A device is never removed.
    vxavi::CreatedOutput out = vxavi::create_output("/dev/null", false);
    EXPECT_FALSE(out.regular);
    vxavi::discard_output(out);
    EXPECT_TRUE(fs::exists("/dev/null"));
  }
}

// While a command writes, the file it made may be moved or deleted under it: it says which, and
// where the file is now when it was moved.
TEST(OutputGuard, AFileMovedOrDeletedWhileWrittenIsToldApart) {
  const std::string dir = fresh_dir("guard_there");
  const std::string path = dir + "/out.avi";
  struct Case {
    const char *what;
    void (*change)(const std::string &dir, const std::string &path);
    vxavi::StillThere expected;
    const char *text;  // the start of not_there_text's
  };
  const Case cases[] = {
      {"untouched", [](const std::string &, const std::string &) {}, vxavi::StillThere::kYes, ""},
      {"renamed", [](const std::string &d, const std::string &p) { fs::rename(p, d + "/renamed.avi"); },
       vxavi::StillThere::kMoved, "was moved while it was written (its folder renamed, or the file): it is complete, now at '"},
      {"deleted", [](const std::string &, const std::string &p) { fs::remove(p); }, vxavi::StillThere::kGone,
       "is gone (its folder was removed, or the file deleted or replaced, while it was written)"},
      {"replaced", [](const std::string &, const std::string &p) {
         fs::remove(p);
         vxtest::write_file(p, kUsers);
       },
       vxavi::StillThere::kGone, "is gone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    vxavi::CreatedOutput out = vxavi::create_output(path, true);
    c.change(dir, path);
    std::string now_at;
    const vxavi::StillThere what = vxavi::still_there(out, &now_at);
    EXPECT_EQ(what, c.expected);
    if (what == vxavi::StillThere::kYes) {
      EXPECT_NO_THROW(vxavi::check_still_there(out));
      continue;
    }
    const std::string text = vxavi::not_there_text(out, what, now_at);
    EXPECT_EQ(text.rfind("'" + path + "' " + c.text, 0), 0u) << text;
    if (what == vxavi::StillThere::kMoved) {
      EXPECT_EQ(now_at, dir + "/renamed.avi");
    }
    EXPECT_EQ(failure_of([&] { vxavi::check_still_there(out); }), text);
  }
  // The descriptor an opener got must be the very file made.
  vxavi::CreatedOutput out = vxavi::create_output(path, true);
  const int other = ::open((dir + "/renamed.avi").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(failure_of([&] { vxavi::check_opened(out, other); }),
            "'" + path + "' was replaced by another file while it was opened; nothing is written to it");
  ::close(other);
}

// check_output, before anything is opened: an output that is one of the inputs under any name,
// and an existing file without -y.
TEST(OutputGuard, AnOutputThatIsAnInputOrExistsIsRefusedBeforeItIsOpened) {
  const std::string dir = fresh_dir("guard_check");
  const std::string in = dir + "/in.stream";
  vxtest::write_file(in, kUsers);
  fs::create_hard_link(in, dir + "/hard.stream");
  fs::create_symlink(in, dir + "/link.stream");
  fs::create_symlink(dir + "/none", dir + "/dangling.avi");
  vxtest::write_file(dir + "/old.avi", kUsers);
  const std::string same = "' is the same file as the input '" + in + "'; choose another output";
  struct Case {
    std::string out;
    bool overwrite;
    std::string error;
  };
  const Case cases[] = {
      {dir + "/new.avi", false, ""},
      {in, true, "'" + in + same},
      {dir + "/./in.stream", true, "'" + dir + "/./in.stream" + same},
      {dir + "/hard.stream", true, "'" + dir + "/hard.stream" + same},
      {dir + "/link.stream", true, "'" + dir + "/link.stream" + same},
      {dir + "/old.avi", false, "'" + dir + "/old.avi' exists (use -y to replace it)"},
      {dir + "/old.avi", true, ""},
      {dir + "/dangling.avi", false, "'" + dir + "/dangling.avi' is a symbolic link to a missing file (use -y to replace the link)"},
      {dir + "/dangling.avi", true, ""},
      {"/dev/null", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(failure_of([&] { vxavi::check_output(c.out, {dir + "/missing.stream", in}, c.overwrite); }), c.error);
  }
  EXPECT_EQ(vxtest::read_file(in), kUsers);
}

// The segment index is appended to: never through a link, never into a file with other names,
// and a FIFO is refused before anything waits on it.
TEST(OutputGuard, AppendingOnlyToARegularFileOfOneName) {
  const std::string dir = fresh_dir("guard_append");
  const vxavi::FolderRef folder = vxavi::open_folder(dir, false);
  vxtest::write_file(dir + "/index.jsonl", {'a', '\n'});
  vxtest::write_file(dir + "/target.jsonl", kUsers);
  fs::create_symlink(dir + "/target.jsonl", dir + "/link.jsonl");
  fs::create_symlink(dir + "/nothing.jsonl", dir + "/dangling.jsonl");
  fs::create_hard_link(dir + "/target.jsonl", dir + "/hard.jsonl");
  fs::create_directories(dir + "/folder.jsonl");
  ASSERT_EQ(::mkfifo((dir + "/fifo.jsonl").c_str(), 0644), 0);
  struct Case {
    const char *name;
    const char *error;  // after "'SHOWN' "; "" when it opens
  };
  const Case cases[] = {
      {"index.jsonl", ""},
      {"new.jsonl", ""},
      {"link.jsonl", "is a symbolic link; an index is never written through one (name the file itself)"},
      {"dangling.jsonl", "is a symbolic link; an index is never written through one (name the file itself)"},
      {"hard.jsonl", "has 2 names (hard links); an index is written only into a file of its own"},
      {"folder.jsonl", "is a directory"},
      {"fifo.jsonl", "is a FIFO; an index must be a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    const std::string error = failure_of([&] { fd = vxavi::open_for_appending(*folder, c.name, "shown"); });
    if (*c.error != '\0') {
      EXPECT_EQ(error, std::string("'shown' ") + c.error);
      continue;
    }
    ASSERT_EQ(error, "");
    write_fd(fd, "b\n");
    ::close(fd);
  }
  EXPECT_EQ(vxtest::read_file(dir + "/index.jsonl"), (Bytes{'a', '\n', 'b', '\n'}));
  EXPECT_EQ(vxtest::read_file(dir + "/new.jsonl"), (Bytes{'b', '\n'}));
  EXPECT_EQ(vxtest::read_file(dir + "/target.jsonl"), kUsers);
  EXPECT_FALSE(fs::exists(dir + "/nothing.jsonl"));
  const vxavi::FolderRef dev = vxavi::open_folder("/dev", false);
  EXPECT_EQ(failure_of([&] { vxavi::open_for_appending(*dev, "null", "/dev/null"); }),
            "'/dev/null' is a device; an index must be a regular file");
}

// The walk to a segment's folder: no link followed on the way, what it made listed, and why it
// stopped.
TEST(OutputGuard, ReachingAFolderFollowsNoLinkAndListsWhatItMade) {
  const std::string dir = fresh_dir("guard_reach");
  fs::create_directories(dir + "/real/a");
  fs::create_directory_symlink(dir + "/real", dir + "/link");
  vxtest::write_file(dir + "/file", kUsers);
  const vxavi::FolderRef base = vxavi::open_folder(dir, false);
  struct Case {
    std::vector<std::string> parts;  // the last is the file's name
    bool make;
    const char *why;  // "" when reached
    int error;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {{"x.avi"}, false, "", 0, {}},
      {{"real", "a", "x.avi"}, false, "", 0, {}},
      {{"real", "b", "c", "x.avi"}, true, "", 0, {"real/b", "real/b/c"}},
      {{"link", "a", "x.avi"}, true, "'link' is a symbolic link", ELOOP, {}},
      {{"file", "x.avi"}, true, "'file' is no folder", ENOTDIR, {}},
      {{"real", "none", "x.avi"}, false, "cannot open the folder 'real/none': No such file or directory", ENOENT, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parts.size() > 1 ? c.parts[0] + "/" + c.parts[1] : c.parts[0]);
    std::vector<vxavi::MadeFolder> made;
    std::string why;
    int error = 0;
    const vxavi::FolderRef at = vxavi::reach_folder(base, c.parts, c.make, &made, &why, &error);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(at == nullptr, *c.why != '\0');
    if (at == nullptr) {
      EXPECT_EQ(error, c.error);
    }
    std::vector<std::string> names;
    for (const vxavi::MadeFolder &m : made) {
      names.push_back(m.name);
      EXPECT_TRUE(m.id.known());
    }
    EXPECT_EQ(names, c.made);
  }
  EXPECT_FALSE(fs::exists(dir + "/real/a/x.avi"));
  // A name's identity is of the name itself: a link's target is not it.
  uint64_t bytes = 0;
  int error = -1;
  const vxavi::FileIdentity file = vxavi::identity_in(*base, "file", &bytes, &error);
  EXPECT_TRUE(file.known());
  EXPECT_EQ(bytes, kUsers.size());
  EXPECT_EQ(error, 0);
  fs::create_symlink(dir + "/file", dir + "/file_link");
  EXPECT_FALSE(vxavi::identity_in(*base, "file_link", &bytes, &error).known());
  EXPECT_FALSE(vxavi::identity_in(*base, "none", &bytes, &error).known());
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
