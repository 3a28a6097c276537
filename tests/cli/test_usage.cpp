// Help, version, usage errors and runtime failures: exit status and messages.
#include <gtest/gtest.h>

#include "cli.h"
#include "support/camera_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

// A row pairs one command line with one word of its output. A command that must show several words
// gets several rows, so a failing row names the missing word.
struct HelpCase {
  const char *args;
  const char *expected;  // a word the text must hold
};

// Asked-for help counts as success: status 0, the text on standard output and nothing on standard
// error. The rows also pin mode names with their numbers, such as g726-16-alt (68), so renaming a
// mode means changing them here.
TEST(CliUsage, HelpOnEveryCommandAndVersion) {
  const HelpCase cases[] = {
      {"--help", "record"},
      {"--help", "transcode"},
      {"record --help", "--piece-size"},
      {"record --help", "--split-size"},
      {"record --help", "--no-fill-gaps"},
      {"export --help", "--from"},
      {"export --help", "ffplay"},
      {"inspect --help", "--svg"},
      {"repair --help", "--fps"},
      {"mkstream --help", "--audio-codec"},
      {"encode --help", "161"},
      {"encode --help", "g726-16-alt (68)"},
      {"decode --help", "pcmu-alt (66)"},
      {"transcode --help", "g726-16 (100)"},
      {"--version", "QV_VOICE_VERSION=Qv7734_VOICELIB_V1.0.0.0"},
  };
  for (const HelpCase &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Status 2 means the command line itself was refused; failures met while working give 1, as
// RuntimeFailuresExitWithOneAndAMessage checks. An absent input counts as a usage error for
// repair, but as a runtime failure for record and decode.
TEST(CliUsage, UsageErrorsExitWithTwoAndAMessage) {
  const std::string in = vxcli::sample_stream();
  const std::string out = vxtest::temp_path("usage.avi");
  // The encode rows pass a camera stream where audio belongs. Unreadable audio gives status 1, so
  // getting 2 shows that mode and frame size are checked before the input is read.
  const std::string cases[] = {
      "",
      "frobnicate",
      "record " + quote(in),
      "record --piece-size 0 " + quote(in) + " " + quote(out),
      "record --split-size 1000 " + quote(in) + " " + quote(out),
      "record --split-size 3G " + quote(in) + " " + quote(out),
      "record --split-size lots " + quote(in) + " " + quote(out),
      "record --no-such-option " + quote(in) + " " + quote(out),
      "repair " + quote(vxtest::temp_path("absent.avi")) + " " + quote(out),
      "repair --fps 0 " + quote(in) + " " + quote(out),
      "mkstream --audio " + quote(in) + " " + quote(out),
      "mkstream --video " + quote(in) + " --audio-codec mp3 " + quote(out),
      "encode --mode nosuch " + quote(in) + " " + quote(out),
      "encode --mode 8 " + quote(in) + " " + quote(out),
      "encode --mode pcma --frame-samples 482 " + quote(in) + " " + quote(out),
      "decode " + quote(in) + " " + quote(out),
      "transcode --selector 96 " + quote(in) + " " + quote(out),
      "transcode --selector pcma-alt " + quote(in) + " " + quote(out),
  };
  for (const std::string &args : cases) {
    SCOPED_TRACE(args);
    const vxcli::Run r = vxavi(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty()) << "no message";
    // All rows share one output path, so a row that creates the file makes the rows after it fail
    // here too. Look at the first failing row.
    EXPECT_FALSE(vxtest::file_exists(out)) << "a usage error must not create the output";
  }
}

// Careless use that once did the wrong thing without a word: an AVI named .mp4, an audio codec
// for no audio. Each is a usage error that says what to do instead, and creates nothing.
TEST(CliUsage, CarelessUseIsRefusedWithWhatToDoInstead) {
  const std::string in = vxcli::sample_stream();
  // Each case carries its own output path, because in the record rows the file name's ending is
  // what gets refused.
  struct Case {
    std::string out;
    std::string args;
    const char *message;
  };
  // Lower, upper and mixed case endings, so the check on the name has to ignore case.
  const std::string mp4 = vxtest::temp_path("careless.mp4"), mkv = vxtest::temp_path("careless.MKV"),
                    mixed = vxtest::temp_path("careless.Mp4"), stream = vxtest::temp_path("careless.stream");
  // The row with -y shows that this option does not lift the refusal.
  const Case cases[] = {
      {mp4, "record " + quote(in) + " " + quote(mp4), "'vxavi export"},
      {mkv, "record " + quote(in) + " " + quote(mkv), "'vxavi export"},
      {mixed, "record -y " + quote(in) + " " + quote(mixed), "'vxavi export"},
      {stream, "mkstream --video " + quote(in) + " --audio-codec g726 " + quote(stream), "--audio-codec needs --audio"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(vxtest::file_exists(c.out));
  }
}

TEST(CliUsage, RuntimeFailuresExitWithOneAndAMessage) {
  const std::string out = vxtest::temp_path("failure.out");
  const std::string garbage = vxtest::temp_path("garbage.bin");
  // Five commands get this same file, and each must fail with its own message: repair finds no
  // recording, decode and transcode report an offset, encode cannot read audio, mkstream finds no
  // access units.
  vxtest::write_file(garbage, vxtest::pseudo_random_bytes(5000, 7));
  // Two whole A-law frames of 160 samples, then a frame cut short.
  std::vector<uint8_t> truncated;
  for (int f = 0; f < 3; ++f) {
    // The third byte counts the payload in words of two bytes: 80 words are 160 bytes, one per
    // A-law sample, so a frame takes 164 bytes with its header.
    const uint8_t header[4] = {0x00, 0x01, 80, 0x00};
    truncated.insert(truncated.end(), header, header + 4);
    truncated.insert(truncated.end(), 160, 0xD5);
  }
  const std::string whole_path = vxtest::temp_path("alaw.frames");
  // Written before the cut below, with all three frames whole (492 bytes), so that the g726-24 row
  // fails over the mode and not over a short frame.
  vxtest::write_file(whole_path, truncated);
  // Leaves 491 bytes: the third header still announces 160 payload bytes, but 159 follow.
  truncated.resize(truncated.size() - 1);
  const std::string truncated_path = vxtest::temp_path("truncated.frames");
  vxtest::write_file(truncated_path, truncated);
  const std::string folder = vxtest::temp_path("folder");
  // Two rows need this directory, one as an input and one as the parent of a path that does not
  // exist, so the test stops if mkdir fails. It also fails when the directory is already there.
  ASSERT_EQ(vxtest::run_command("mkdir " + quote(folder)), 0);
  const std::string absent = vxtest::temp_path("absent.stream");

  struct Case {
    std::string args;
    const char *message;  // a part of the error text
  };
  // /dev/full is a Linux device that can be opened but fails every write for lack of space. The
  // row with 100 frame samples names a WAV this test never writes: the read error must come before
  // any complaint about the size.
  const Case cases[] = {
      {"record " + quote(absent) + " " + quote(out), "cannot open"},
      {"record " + quote(folder) + " " + quote(out), "directory"},
      {"record " + quote(vxcli::sample_stream()) + " " + quote(folder + "/no/such/dir.avi"), "cannot create"},
      {"record " + quote(vxcli::sample_stream()) + " /dev/full", "cannot create '/dev/full'"},
      {"repair " + quote(garbage) + " " + quote(out), "no recording"},
      {"decode --mode pcma " + quote(garbage) + " " + quote(out), "offset"},
      {"decode --mode pcma " + quote(truncated_path) + " " + quote(out), "truncated frame"},
      {"decode --mode g726-24 " + quote(whole_path) + " " + quote(out), "not a g726-24 frame"},
      {"decode --mode pcma " + quote(absent) + " " + quote(out), "cannot open"},
      {"encode --mode pcma " + quote(garbage) + " " + quote(out), "cannot read audio file"},
      {"encode --mode pcma --frame-samples 100 " + quote(vxtest::temp_path("x.wav")) + " " + quote(out), "cannot read"},
      {"transcode --selector pcma " + quote(garbage) + " " + quote(out), "offset"},
      {"mkstream --video " + quote(garbage) + " " + quote(out), "no H.264 access units"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxcli::Run r = vxavi(c.args);
    EXPECT_EQ(r.status, 1);
    // The common prefix and the specific text are checked apart, so a failure shows which of them
    // changed.
    EXPECT_NE(r.err.find("vxavi: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
