// What the commands may write: never one of their inputs (however the path is spelled), never an
// existing file without -y, never a recording of nothing; and the exit status of each outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli.h"
#include "support/camera_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

namespace fs = std::filesystem;

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string &dir) {
  // Two snapshots of a folder can be compared name by name, because the map is keyed by the bare
  // file name and does not depend on the order in which the iterator yields the entries.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // A symbolic link is stored as a fixed two-byte marker instead of its target's bytes. That way
    // a dangling link is never opened, and a link that was replaced by a regular file shows up as
    // a change.
    files[name] = e.is_symlink() ? std::vector<uint8_t>{'-', '>'} : vxtest::read_file(e.path().string());
  }
  return files;
}

// A folder with the inputs of every command, an existing output, a hard link and a symbolic link
// to the camera stream, and a stream named like a split part.
std::string make_folder() {
  const std::string dir = vxtest::temp_path("outputs");
  // The path has to be new on each call: create_directory accepts a folder that is already there,
  // but the link calls below throw when their name is taken.
  fs::create_directory(dir);
  const std::vector<uint8_t> stream = vxtest::read_file(vxcli::sample_stream());
  vxtest::write_file(dir + "/in.stream", stream);
  vxtest::write_file(dir + "/rec-001.avi", stream);  // a camera stream that is named like a part
  // Random bytes are enough from here to video.h264. As inputs, these files are named only in
  // cases where the command must be refused because of its output, so they never have to be valid
  // media.
  vxtest::write_file(dir + "/old.avi", vxtest::pseudo_random_bytes(3000, 1));
  vxtest::write_file(dir + "/old-001.avi", vxtest::pseudo_random_bytes(3000, 2));
  vxtest::write_file(dir + "/tone.wav", vxtest::pseudo_random_bytes(3000, 3));
  vxtest::write_file(dir + "/voice.frames", vxtest::pseudo_random_bytes(3000, 4));
  vxtest::write_file(dir + "/video.h264", vxtest::pseudo_random_bytes(3000, 5));
  vxtest::write_file(dir + "/empty.stream", {});
  // Eleven bytes, three more than the eight that the "record garbage" case expects to see quoted,
  // so the message there has to end in "...".
  vxtest::write_file(dir + "/garbage.stream", {0x3f, 0x91, 0x00, 0x12, 0x7a, 0x00, 0x00, 0x01, 0xb8, 0x44, 0x10});
  fs::create_hard_link(dir + "/in.stream", dir + "/hard.stream");
  // The target is relative, and the system resolves it against the link's own folder, so the link
  // works whatever the current directory is.
  fs::create_symlink("in.stream", dir + "/sym.stream");
  // Outputs that are links: to nothing, to an existing file, and a second name of one.
  fs::create_symlink("missing.avi", dir + "/dangling.avi");
  fs::create_symlink("old.avi", dir + "/link-old.avi");
  // old.avi now has a link count of 2. The overwrite test relies on that to tell a new file from
  // one that was rewritten in place.
  fs::create_hard_link(dir + "/old.avi", dir + "/hard-old.avi");
  return dir;
}

// Each case runs one command in a folder of its own and compares the folder before and after. The
// exit status and message alone would not show an output that was opened, truncated or left half
// written before the refusal.
TEST(CliOutputs, RefusalsLeaveEveryFileAsItWasAndCreateNothing) {
  struct Case {
    const char *what;
    std::string args;  // $ stands for the folder, % for its name
    int status;
    // Only a part of standard error has to match. The text goes through expand() as well, so a
    // message can name the exact path it complains about.
    const char *message;
  };
  // The same-file cases with -y show that -y lifts only the refusal to replace an existing file,
  // not the one to write onto an input. The mkstream case with a redirection uses >> because a
  // plain > would make the shell empty video.h264 before the program starts, and the snapshots
  // would then differ whatever the program did.
  const Case cases[] = {
      {"record onto its input", "record $/in.stream $/in.stream", 1, "is the same file as the input"},
      {"record onto its input with -y", "record -y $/in.stream $/in.stream", 1, "is the same file as the input"},
      {"record onto a hard link of its input", "record -y $/in.stream $/hard.stream", 1, "is the same file"},
      {"record onto a symbolic link to its input", "record -y $/in.stream $/sym.stream", 1, "is the same file"},
      {"record through a symbolic link onto its input", "record -y $/sym.stream $/in.stream", 1, "is the same file"},
      {"record onto its input spelt with ./ and ..", "record -y $/in.stream $/./../%/in.stream", 1, "is the same file"},
      {"record from standard input onto it", "record -y - $/in.stream < $/in.stream", 1, "same file as the input standard input"},
      {"a split part would be the input", "record -y --split-size 64Ki $/rec-001.avi $/rec.avi", 1, "'$/rec-001.avi' is the same file"},
      {"record onto an existing file", "record $/in.stream $/old.avi", 1, "'$/old.avi' exists (use -y to replace it)"},
      {"record onto a dangling symbolic link: its target is not created", "record $/in.stream $/dangling.avi", 1,
       "'$/dangling.avi' is a symbolic link to a missing file (use -y to replace the link)"},
      {"record onto a symbolic link to an existing file", "record $/in.stream $/link-old.avi", 1, "'$/link-old.avi' exists (use -y"},
      {"record onto a second hard link of an existing file", "record $/in.stream $/hard-old.avi", 1, "'$/hard-old.avi' exists (use -y"},
      {"repair onto a dangling symbolic link", "repair $/old.avi $/dangling.avi", 1, "symbolic link to a missing file"},
      {"mkstream onto a dangling symbolic link", "mkstream --video $/video.h264 $/dangling.avi", 1, "symbolic link to a missing file"},
      {"decode onto a dangling symbolic link", "decode --mode pcma $/voice.frames $/dangling.avi", 1, "symbolic link to a missing file"},
      {"a split part exists", "record --split-size 64Ki $/in.stream $/old2.avi", 1, "'$/old2-001.avi' exists"},
      {"record to standard output", "record $/in.stream -", 2, "standard output"},
      {"record an empty input", "record $/empty.stream $/new.avi", 1, "no camera records in $/empty.stream: it is empty"},
      {"record an empty standard input", "record - $/new.avi < /dev/null", 1, "no camera records in standard input"},
      {"record garbage", "record $/garbage.stream $/new.avi", 1,
       "no camera records in $/garbage.stream (first bytes: 3f 91 00 12 7a 00 00 01 ...)"},
      {"split-record garbage", "record --split-size 64Ki $/garbage.stream $/new.avi", 1, "no camera records"},
      {"repair onto its input", "repair -y $/old.avi $/./old.avi", 1, "is the same file"},
      {"repair onto an existing file", "repair $/in.stream $/old.avi", 1, "exists (use -y"},
      {"mkstream onto its video", "mkstream --video $/video.h264 $/video.h264", 1, "is the same file"},
      {"mkstream onto its audio", "mkstream -y --video $/video.h264 --audio $/tone.wav $/tone.wav", 1, "is the same file"},
      {"mkstream to standard output onto its video", "mkstream --video $/video.h264 - >> $/video.h264", 1,
       "standard output is the same file as the input '$/video.h264'"},
      {"mkstream onto an existing file", "mkstream --video $/video.h264 $/old.avi", 1, "exists (use -y"},
      {"encode onto its input", "encode --mode pcma $/tone.wav $/tone.wav", 1, "is the same file"},
      {"encode onto an existing file", "encode --mode pcma $/tone.wav $/old.avi", 1, "exists (use -y"},
      {"decode onto a hard link of its input", "decode -y --mode pcma $/voice.frames $/voice-link.frames", 1, "is the same file"},
      {"decode onto an existing file", "decode --mode pcma $/voice.frames $/old.avi", 1, "exists (use -y"},
      {"transcode onto its input", "transcode --overwrite --selector pcma $/voice.frames $/voice.frames", 1, "is the same file"},
      {"transcode onto an existing file", "transcode --selector pcma $/voice.frames $/old.avi", 1, "exists (use -y"},
  };
  // For a folder /tmp/x, "$/./../%/in.stream" becomes "/tmp/x/./../x/in.stream". Each loop
  // searches from the start again after a replacement, so a folder path that itself held $ or %
  // would never let it finish. The result goes to the shell unquoted, so the path must not hold
  // spaces or other characters special to the shell either.
  auto expand = [](std::string text, const std::string &dir) {
    for (std::size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, dir);
    for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, fs::path(dir).filename().string());
    return text;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_folder();
    // Both extra names must exist before the snapshot, or they would count as files the command
    // created. old2.avi itself is left absent, so that in its case only the second file of the
    // split, old2-001.avi, is in the way.
    fs::create_hard_link(dir + "/voice.frames", dir + "/voice-link.frames");
    vxtest::write_file(dir + "/old2-001.avi", vxtest::pseudo_random_bytes(100, 9));
    const auto before = snapshot(dir);
    // The command changes into the folder first, so a file written to the working directory by
    // mistake, for instance one literally named "-", would appear in the second snapshot.
    vxcli::Run r;
    // A group, so that a redirection in the case's arguments is the program's own.
    r.status = vxtest::run_command("cd " + quote(dir) + " && { '" + std::string(VXAVI_PATH) + "' " + expand(c.args, dir) + "; }",
                                   &r.out, &r.err);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(expand(c.message, dir)), std::string::npos) << r.err;
    // The library's close line begins with this word (see QuietAndDebugLine), and a refused
    // command must not print it.
    EXPECT_EQ(r.err.find("framecount"), std::string::npos) << r.err;
    const auto after = snapshot(dir);
    // Equal sizes alone would miss one file removed and another created. Together with the loop
    // below, which finds every old name again, they prove that the set of names is the same.
    EXPECT_EQ(after.size(), before.size()) << "a file was created or removed";
    for (const auto &[name, bytes] : before) {
      // This has to be an ASSERT: at() on the next line would throw for a missing name.
      ASSERT_EQ(after.count(name), 1u) << name << " is gone";
      EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    }
  }
}

// -y replaces the output's name itself: a symbolic link named OUT becomes the new file and its
// target (existing or not) is left as it is; one of two hard links gets a new file and the other
// name keeps the old bytes. Nothing is written through a link.
TEST(CliOutputs, OverwriteReplacesTheNameAndNeverWritesThroughALink) {
  struct Case {
    std::string args;      // $ stands for the folder
    std::string replaced;  // now a file of its own, a recording
    std::string kept;      // unchanged (or still absent)
  };
  // old.avi and hard-old.avi are two names of one file, so writing into either in place would
  // change the other, which is the one checked as kept. In the split case the second file,
  // old-001.avi, must be replaced under -y as well.
  const Case cases[] = {
      {"record -y $/in.stream $/old.avi", "old.avi", "hard-old.avi"},
      {"record --overwrite --split-size 64Ki $/in.stream $/old.avi", "old-001.avi", "hard-old.avi"},
      {"record -y $/in.stream $/dangling.avi", "dangling.avi", "missing.avi"},
      {"record -y $/in.stream $/link-old.avi", "link-old.avi", "old.avi"},
      {"record -y $/in.stream $/hard-old.avi", "hard-old.avi", "old.avi"},
      {"repair -y $/rec.avi $/link-old.avi", "link-old.avi", "old.avi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string dir = make_folder();
    // Only the repair case reads rec.avi, which has to be a real recording because old.avi holds
    // random bytes. It is made before the snapshot so that it belongs to the starting state.
    ASSERT_EQ(vxavi("record -q " + quote(dir + "/in.stream") + " " + quote(dir + "/rec.avi")).status, 0);
    const auto before = snapshot(dir);
    std::string args = c.args;
    for (std::size_t at; (at = args.find('$')) != std::string::npos;) args.replace(at, 1, dir);
    const vxcli::Run r = vxavi(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string replaced = dir + "/" + c.replaced;
    EXPECT_FALSE(fs::is_symlink(replaced));
    // Writing into old.avi or hard-old.avi in place would leave the count at 2. The check for a
    // symbolic link comes first because hard_link_count follows links and would report on the
    // target.
    EXPECT_EQ(fs::hard_link_count(replaced), 1u);
    const std::vector<uint8_t> after = vxtest::read_file(replaced);
    // The four-byte range taken below must lie inside the file, so a shorter one ends the test
    // here.
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(std::string(after.begin(), after.begin() + 4), "RIFF");
    const auto now = snapshot(dir);
    // For missing.avi both counts must be 0. A target created through the dangling link would give
    // 1 against 0.
    EXPECT_EQ(now.count(c.kept), before.count(c.kept)) << c.kept;
    if (before.count(c.kept) != 0) {
      EXPECT_TRUE(now.at(c.kept) == before.at(c.kept)) << c.kept << " changed";
    }
  }
}

// The tool's own summary, and nothing but errors with -q; the library's close line only with
// VX_AVI_DEBUG.
TEST(CliOutputs, QuietAndDebugLine) {
  const std::string dir = make_folder();
  const std::string in = quote(dir + "/in.stream");
  // The bundled sample: 100 frames 3600 ticks apart from time stamp 0.
  const std::string line = "framecount = 99,starttime = 0,stoptime = 356400,fps = 25.000000,[8910000.000000][356400.000000]\n";
  struct Case {
    // The env utility sets the variable for this one run. The -u form removes a value inherited
    // from whoever runs the tests, and the form with nothing after the equals sign shows that an
    // empty value counts as off.
    const char *env;
    const char *options;
    bool summary;
    // The expected line counts the steps between frames, not the frames: 100 frames make 99 steps,
    // 99 * 3600 = 356400 ticks, and 356400 * 25 = 8910000 is the first number in brackets.
    bool debug_line;
  };
  const Case cases[] = {
      {"env -u VX_AVI_DEBUG", "", true, false},
      {"env VX_AVI_DEBUG=", "", true, false},
      {"env VX_AVI_DEBUG=1", "", true, true},
      {"env -u VX_AVI_DEBUG", "-q", false, false},
      {"env VX_AVI_DEBUG=1", "-q", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + c.options);
    vxcli::Run r;
    // All cases share one folder and one output name, so from the second case on -y is needed for
    // the command to succeed.
    r.status = vxtest::run_command(std::string(c.env) + " '" + VXAVI_PATH + "' record -y " + c.options + " " + in + " " +
                                       quote(dir + "/out.avi"),
                                   &r.out, &r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("video:      100 frames") != std::string::npos, c.summary) << r.out;
    // With -q the whole of standard output must be empty, which is stricter than the missing frame
    // count checked above.
    if (!c.summary) {
      EXPECT_EQ(r.out, "");
    }
    // The debugger's line, whole and alone: nothing else reaches standard error.
    EXPECT_EQ(r.err, c.debug_line ? line : "");
  }
}

TEST(CliOutputs, ExitStatusOfEachOutcome) {
  const std::string dir = make_folder();
  struct Case {
    std::string args;
    int status;
  };
  // The order matters: the first recording creates a.avi, and the later case without -y fails
  // because it is there. For the split size, 1Gi (1073741824) is accepted and 2Gi (2147483648) is
  // not, while 1.5M is refused for its fraction, since 1500000 lies between two accepted sizes.
  const Case cases[] = {
      {"--help", 0},
      {"record --help", 0},
      {"record -q " + quote(dir + "/in.stream") + " " + quote(dir + "/a.avi"), 0},
      {"record -q --split-size 64Ki " + quote(dir + "/in.stream") + " " + quote(dir + "/b.avi"), 0},
      {"record -q --split-size 1Gi " + quote(dir + "/in.stream") + " " + quote(dir + "/c.avi"), 0},
      {"record -q --split-size 64K " + quote(dir + "/in.stream") + " " + quote(dir + "/d.avi"), 2},  // 64000 < 65536
      {"record -q --split-size 2Gi " + quote(dir + "/in.stream") + " " + quote(dir + "/d.avi"), 2},
      {"record -q --split-size 1.5M " + quote(dir + "/in.stream") + " " + quote(dir + "/d.avi"), 2},
      {"record " + quote(dir + "/in.stream") + " -", 2},
      {"frobnicate", 2},
      {"record", 2},
      {"record " + quote(dir + "/in.stream") + " " + quote(dir + "/a.avi"), 1},  // exists now
      {"record " + quote(dir + "/garbage.stream") + " " + quote(dir + "/e.avi"), 1},
      {"record " + quote(dir + "/absent.stream") + " " + quote(dir + "/e.avi"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A failure must not be silent, whichever status it has. The wording is left to the other
    // tests.
    if (c.status != 0) {
      EXPECT_NE(r.err, "");
    }
  }
  EXPECT_TRUE(vxtest::file_exists(dir + "/b-001.avi")) << "64Ki (65536 bytes) splits the 119 kB sample";
  // The first file of a split keeps the given name and the second gets -001, so this name would
  // exist only if a limit of 1Gi had split the small sample.
  EXPECT_FALSE(vxtest::file_exists(dir + "/c-001.avi"));
}

TEST(CliOutputs, UnknownCommandNamesItself) {
  const vxcli::Run r = vxavi("frobnicate in out");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vxavi: unknown command 'frobnicate'; see vxavi --help\n");
}

TEST(CliOutputs, EveryCommandsHelpHasTheSameShape) {
  for (const char *command : {"record", "repair", "mkstream", "encode", "decode", "transcode"}) {
    SCOPED_TRACE(command);
    const vxcli::Run r = vxavi(std::string(command) + " --help");
    ASSERT_EQ(r.status, 0);
    // Each search starts where the last part was found, which checks the order as well as the
    // presence. A missing part leaves the position alone, so the parts after it are still looked
    // for.
    std::size_t at = 0;
    for (const char *part : {"Usage: ", "Positionals:", "Options:", "-h,--help", "-y,--overwrite",
                             "Exit status: 0 success, 1 failure, 2 usage error"}) {
      const std::size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << " missing or out of order in\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    // Starting the backward search at size - 2 steps over the final newline, so the newline found
    // is the one in front of the last line. In "a\nExit status: x\n", 17 characters long, the
    // search starts at index 15, finds the newline at 1 and cuts from 2. The outer rfind with
    // position 0 can match only at the start, so a result of 0 means that the line begins with the
    // text.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1).rfind("Exit status:", 0), 0u) << "last line";
  }
}

}  // namespace
