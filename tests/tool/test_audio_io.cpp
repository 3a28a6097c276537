// Audio files in and out (tools/vxavi/input/audio_file.h, output/audio_io.h), with files made by ffmpeg: every format
// and rate becomes 8 kHz mono of the same length, 8 kHz mono comes back sample for sample; a pipe
// whose length no header tells is read to its end in memory bounded by what it holds; rates too
// far from 8 kHz and files that are no audio are refused; the WAV written is what ffprobe reads,
// and replaces no file unasked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/audio_file.h"
#include "output/audio_io.h"
#include "support/media.h"
#include "stage_test.h"
#include "support/test_files.h"

namespace {

using vxstage::failure_of;

// One second of a tone, made by ffmpeg with the output options given.
std::string made(const std::string &name, const std::string &options) {
  const std::string path = vxtest::temp_path(name);
  EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=1 " + options + " '" + path + "'"), 0)
      << name;
  return path;
}

TEST(AudioIo, EveryFormatAndRateBecomesOneSecondAt8kMono) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg"));
  struct Case {
    const char *name;
    const char *options;
    int channels;
  };
  const Case cases[] = {
      {"a.wav", "-ar 8000 -ac 1", 1},
      {"b.wav", "-ar 44100 -ac 2", 2},
      {"c.wav", "-ar 16000 -ac 1 -c:a pcm_f32le", 1},
      {"d.au", "-ar 11025 -ac 1", 1},
      {"e.flac", "-ar 48000 -ac 2", 2},
      {"f.ogg", "-ar 22050 -ac 1 -c:a libvorbis", 1},
      {"g.wav", "-ar 8000 -ac 6", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = made(c.name, c.options);
    const std::vector<int16_t> s = vxavi::read_audio_8k_mono(path);
    EXPECT_NEAR(static_cast<double>(s.size()), 8000.0, 40.0);
    // The channels mixed down to their mean: the tone at the level of ffmpeg's own decoding so mixed.
    std::string raw;
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -", &raw), 0);
    double expected_peak = 0;
    for (std::size_t i = 0; i + 2 * c.channels <= raw.size(); i += 2 * c.channels) {
      double sum = 0;
      for (int k = 0; k < c.channels; ++k) {
        int16_t v;
        std::memcpy(&v, raw.data() + i + 2 * k, 2);
        sum += v;
      }
      expected_peak = std::max(expected_peak, std::abs(sum / c.channels));
    }
    int peak = 0;
    for (const int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(expected_peak, 500);
    EXPECT_NEAR(peak, expected_peak, expected_peak * 0.05);
  }
  // 8 kHz mono 16-bit comes back as it is.
  const std::string plain = made("plain.wav", "-ar 8000 -ac 1 -c:a pcm_s16le");
  std::string raw;
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -i '" + plain + "' -f s16le -", &raw), 0);
  std::vector<int16_t> expected(raw.size() / 2);
  std::memcpy(expected.data(), raw.data(), raw.size());
  EXPECT_EQ(vxavi::read_audio_8k_mono(plain), expected);
}

// "-": standard input, here a pipe from ffmpeg. AU and WAV on a pipe carry no length, and the
// header's "unknown" must not become the size of a buffer.
TEST(AudioIo, StandardInputIsReadToItsEnd) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg"));
  for (const char *format : {"au", "wav"}) {
    for (const char *rate : {"8000", "44100"}) {
      SCOPED_TRACE(std::string(format) + " at " + rate);
      const std::string counted = vxtest::temp_path("counted.txt");
      std::fflush(stdout);
      const pid_t pid = ::fork();
      if (pid == 0) {
        int p[2];
        if (::pipe(p) != 0) ::_exit(2);
        const pid_t writer = ::fork();
        if (writer == 0) {
          ::dup2(p[1], STDOUT_FILENO);
          ::close(p[0]);
          ::close(p[1]);
          ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=2", "-ar", rate,
                   "-ac", "1", "-f", format, "-", static_cast<char *>(nullptr));
          ::_exit(127);
        }
        ::dup2(p[0], STDIN_FILENO);
        ::close(p[0]);
        ::close(p[1]);
        int code = 0;
        try {
          const std::vector<int16_t> s = vxavi::read_audio_8k_mono("-");
          const std::string n = std::to_string(s.size());
          FILE *f = std::fopen(counted.c_str(), "w");
          if (f != nullptr) {
            std::fputs(n.c_str(), f);
            std::fclose(f);
          }
        } catch (const std::exception &) {
          code = 3;
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      ASSERT_EQ(WEXITSTATUS(status), 0);
      const std::vector<uint8_t> n = vxtest::read_file(counted);
      EXPECT_NEAR(std::stod(std::string(n.begin(), n.end())), 16000.0, 80.0);
    }
  }
}

TEST(AudioIo, WhatIsNoAudioOrTooFarFrom8kIsRefused) {
  const std::string text = vxtest::temp_path("notes.txt");
  vxtest::write_file(text, std::vector<uint8_t>(1000, 'a'));
  EXPECT_EQ(failure_of([&] { vxavi::read_audio_8k_mono(text); }).rfind("cannot read audio file '" + text + "': ", 0), 0u);
  const std::string missing = vxtest::temp_path("missing.wav");
  EXPECT_EQ(failure_of([&] { vxavi::read_audio_8k_mono(missing); }).rfind("cannot read audio file '" + missing + "': ", 0), 0u);
  // A WAV that claims 2 samples a second: read, it would need 4000 samples for each.
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1,   0,   1,   0,   2, 0, 0, 0, 4,   0,   0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a'};
  const uint32_t data = 20000;
  for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(data >> (8 * i)));
  wav.resize(wav.size() + data, 0);
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  const std::string slow = vxtest::temp_path("slow.wav");
  vxtest::write_file(slow, wav);
  EXPECT_EQ(failure_of([&] { vxavi::read_audio_8k_mono(slow); }),
            "'" + slow + "' is sampled at 2 Hz, too far from 8000 Hz to convert");
}

TEST(AudioIo, TheWavWrittenIsWhatFfprobeReadsAndNoFileIsReplacedUnasked) {
  ASSERT_TRUE(vxtest::have_program("ffprobe"));
  std::vector<int16_t> samples(12345);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  const std::string path = vxtest::temp_path("out.wav");
  vxavi::write_wav_8k_mono(path, samples, false);
  std::string out;
  ASSERT_EQ(vxtest::run_command("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 '" +
                                    path + "'",
                                &out),
            0);
  const auto keys = vxtest::ffprobe_keys(out);
  EXPECT_EQ(keys.at("codec_name"), "pcm_s16le");
  EXPECT_EQ(keys.at("sample_rate"), "8000");
  EXPECT_EQ(keys.at("channels"), "1");
  EXPECT_EQ(keys.at("duration_ts"), "12345");
  EXPECT_EQ(vxavi::read_audio_8k_mono(path), samples);
  EXPECT_EQ(failure_of([&] { vxavi::write_wav_8k_mono(path, {1, 2, 3}, false); }), "'" + path + "' exists (use -y to replace it)");
  EXPECT_EQ(vxavi::read_audio_8k_mono(path).size(), samples.size());
  vxavi::write_wav_8k_mono(path, {1, 2, 3}, true);
  EXPECT_EQ(vxavi::read_audio_8k_mono(path), (std::vector<int16_t>{1, 2, 3}));
}

}  // namespace
