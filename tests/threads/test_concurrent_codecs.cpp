// Codec calls on distinct state blocks from many threads at once: every thread encodes, decodes
// and transcodes on blocks of its own, and each must get exactly what the same work gives on one
// thread. Built under ThreadSanitizer (preset tsan), any shared state the calls touch is a report.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "support/camera_stream.h"
#include "vx_avi/voice.h"

namespace {

constexpr int16_t kModes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};
constexpr int16_t kSelectors[] = {97, 98, 99, 100};
constexpr int kThreads = 8;
constexpr int kFramesPerMode = 12;

// Everything one worker produces: encoded frames, decoded samples and transcoded frames, in order.
std::vector<uint8_t> work(uint32_t seed) {
  std::vector<uint8_t> out;
  const vxtest::Bytes noise = vxtest::pseudo_random_bytes(2 * VOICE_MAX_SAMPLES * kFramesPerMode, seed);
  for (int16_t mode : kModes) {
    uint8_t enc[VOICE_CODEC_STATE_SIZE], dec[VOICE_CODEC_STATE_SIZE];
    QV_VOICE_EncReset(enc, mode);
    QV_VOICE_DecReset(dec, mode);
    for (int f = 0; f < kFramesPerMode; ++f) {
      int16_t samples[VOICE_MAX_SAMPLES];
      for (int i = 0; i < VOICE_MAX_SAMPLES; ++i)
        samples[i] = static_cast<int16_t>(noise[2 * (VOICE_MAX_SAMPLES * f + i)] | (noise[2 * (VOICE_MAX_SAMPLES * f + i) + 1] << 8));
      const int n = 80 * (1 + f % 6);
      uint8_t frame[VOICE_MAX_FRAME_BYTES];
      if (QV_VOICE_EncodeFrame(enc, samples, frame, static_cast<int16_t>(n)) != VOICE_OK) return {};
      out.insert(out.end(), frame, frame + 4 + 2 * frame[2]);
      int16_t decoded[VOICE_MAX_SAMPLES];
      int16_t count = 0;
      QV_VOICE_DecodeFrame(dec, frame, decoded, &count);
      for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(decoded[i]));
    }
  }
  for (int16_t selector : kSelectors) {
    uint8_t block[VOICE_TRANSCODE_STATE_SIZE];
    uint8_t alt[VOICE_CODEC_STATE_SIZE];
    QV_VOICE_TransCodeReset(block, selector);
    QV_VOICE_EncReset(alt, static_cast<int16_t>(selector - 32));
    for (int f = 0; f < kFramesPerMode; ++f) {
      int16_t samples[VOICE_MAX_SAMPLES];
      for (int i = 0; i < VOICE_MAX_SAMPLES; ++i) samples[i] = static_cast<int16_t>(noise[VOICE_MAX_SAMPLES * f + i] * 97);
      uint8_t frame[VOICE_MAX_FRAME_BYTES + 4];
      QV_VOICE_EncodeFrame(alt, samples, frame, 160);
      QV_VOICE_TransCodeFrame(block, frame);
      out.insert(out.end(), frame, frame + 4 + 2 * frame[2]);
    }
  }
  return out;
}

TEST(ConcurrentCodecs, ThreadsOnTheirOwnBlocksGetTheSingleThreadedResults) {
  std::vector<std::vector<uint8_t>> expected;
  for (int t = 0; t < kThreads; ++t) expected.push_back(work(static_cast<uint32_t>(t % 3)));
  ASSERT_FALSE(expected[0].empty());

  std::vector<std::vector<uint8_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] { got[t] = work(static_cast<uint32_t>(t % 3)); });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected[t]) << "thread " << t;
}

}  // namespace
