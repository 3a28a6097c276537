// encode, decode and transcode's stages on their own: the frame sizes a mode takes, a voice frame
// file cut into frames (and the first bytes that are none named with their offset), decoding and
// transcoding that stop at the frame the engine refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/voice_frames.h"
#include "output/voice_coding.h"
#include "output/voice_modes.h"
#include "support/test_files.h"

namespace {

std::vector<int16_t> tone(std::size_t n) {
  std::vector<int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(9000 * std::sin(0.07 * static_cast<double>(i)));
  return s;
}

std::string failure_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const vxavi::Failure &e) {
    return e.what();
  }
  return "";
}

TEST(VoiceCoding, FrameSizesTheDecoderTakesRefusesOrShortens) {
  struct Case {
    const char *mode;
    int requested;
    int frames_of;         // the samples per frame used
    const char *refused;   // "" when the file is made
  };
  const Case cases[] = {
      {"pcma", 0, 160, ""},
      {"g726-32", 240, 240, ""},
      {"ima", 0, 161, ""},
      {"pcma", 100, 100, "100-sample frames of mode pcma are refused by its decoder"},
      {"pcmu", 482, 0, "--frame-samples must be 1 to 481"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.requested));
    const vxavi::ModeInfo &mode = vxavi::find_mode(c.mode);
    const std::string why = failure_of([&] {
      const int n = vxavi::voice_frame_samples(mode, c.requested);
      EXPECT_EQ(n, c.frames_of);
      const vxavi::EncodedVoice v = vxavi::encode_voice(mode, tone(1000), n);
      EXPECT_EQ(v.samples, 1000u);
      EXPECT_EQ(v.frames, (1000u + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n));
      // The file cuts into as many frames, and decodes to a frame's samples each.
      const std::string path = vxtest::temp_path(std::string(c.mode) + ".vf");
      vxtest::write_file(path, v.bytes);
      const vxavi::VoiceFrameFile in = vxavi::read_voice_frames(path);
      EXPECT_EQ(in.frames.size(), v.frames);
      EXPECT_EQ(vxavi::decode_voice(mode, in, path).size(), v.frames * static_cast<std::size_t>(n));
    });
    EXPECT_EQ(why.substr(0, std::string(c.refused).size()), c.refused) << why;
    EXPECT_EQ(why.empty(), std::string(c.refused).empty()) << why;
  }
}

TEST(VoiceCoding, TheFirstBytesThatAreNoFrameAreNamedWithTheirOffset) {
  const vxavi::ModeInfo &pcma = vxavi::find_mode("pcma");
  const vxavi::EncodedVoice v = vxavi::encode_voice(pcma, tone(480), 160);
  ASSERT_EQ(v.frames, 3u);
  const std::size_t frame = v.bytes.size() / 3;
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  std::vector<uint8_t> foreign = v.bytes;
  foreign[frame + 1] ^= 0xFF;  // the second frame's type bits
  std::vector<uint8_t> cut(v.bytes.begin(), v.bytes.end() - 3);
  const Case cases[] = {
      {"not a frame", foreign, "at offset 164 (frame 2): not a voice frame"},
      {"truncated", cut, "at offset 328 (frame 3): truncated frame (164 bytes announced, 161 present)"},
      {"empty", {}, "holds no voice frames"},
  };
  ASSERT_EQ(frame, 164u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = vxtest::temp_path("bad.vf");
    vxtest::write_file(path, c.bytes);
    const std::string why = failure_of([&] { vxavi::read_voice_frames(path); });
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
}

// Alternative G.711 and DVI4 frames become the standard mode's frames; a frame of another mode is
// refused with its number, not passed on.
TEST(VoiceCoding, TranscodingGivesTheStandardFramesAndRefusesForeignOnes) {
  const std::string path = vxtest::temp_path("alt.vf");
  for (const char *mode : {"pcma", "pcmu", "dvi4"}) {
    SCOPED_TRACE(mode);
    const vxavi::EncodedVoice alt = vxavi::encode_voice(vxavi::find_mode(std::string(mode) + "-alt"), tone(800), 160);
    const vxavi::EncodedVoice standard = vxavi::encode_voice(vxavi::find_mode(mode), tone(800), 160);
    vxtest::write_file(path, alt.bytes);
    EXPECT_EQ(vxavi::transcode_voice(vxavi::find_selector(mode), vxavi::read_voice_frames(path), path), standard.bytes);
  }
  const vxavi::EncodedVoice g711 = vxavi::encode_voice(vxavi::find_mode("pcma"), tone(800), 160);
  vxtest::write_file(path, g711.bytes);
  const std::string why = failure_of(
      [&] { vxavi::transcode_voice(vxavi::find_selector("g726-16"), vxavi::read_voice_frames(path), path); });
  EXPECT_NE(why.find("frame 1 at offset 0 cannot be transcoded by selector g726-16"), std::string::npos) << why;
}

}  // namespace
