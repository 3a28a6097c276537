// A recording's audio decoders are its own and are reset when it is opened: the G.726 audio of a
// recording equals what a decoder reset at its open and fed its packets alone gives, whether it is
// the first recording of the process or follows another (in the past the state was process-wide
// and carried its adaptation from one recording into the next). This program holds this one test,
// so that the first recording here is the first of the process.
#include <gtest/gtest.h>

#include <vector>

#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"
#include "vx_avi/voice.h"

using vxtest::Bytes;

namespace {

// PCM of every "01wb" chunk of a recording made of the given audio packets.
std::vector<Bytes> record_audio(const std::vector<Bytes> &payloads) {
  const std::string path = vxtest::temp_path("g726.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  for (const Bytes &p : payloads) {
    const Bytes packet = vxtest::audio_packet(0, p);
    AVI_API_Write(rec, packet.data(), static_cast<int32_t>(packet.size()));
  }
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  EXPECT_EQ(avi.error, "");
  std::vector<Bytes> chunks;
  for (const vxtest::Chunk &c : avi.movi)
    chunks.emplace_back(avi.bytes.begin() + c.offset + 8, avi.bytes.begin() + c.offset + 8 + c.size);
  return chunks;
}

// PCM of a mode-4 decoder reset before the first payload and fed these payloads only.
std::vector<Bytes> fresh_decoder_pcm(const std::vector<Bytes> &payloads) {
  uint8_t state[VOICE_CODEC_STATE_SIZE];
  EXPECT_EQ(QV_VOICE_DecReset(state, VOICE_MODE_G726_16), 0u);
  std::vector<Bytes> out;
  for (const Bytes &p : payloads) {
    Bytes frame = {0x00, 0x01, 60, 0x00};
    frame.insert(frame.end(), p.begin(), p.end());
    int16_t samples[VOICE_MAX_SAMPLES];
    int16_t n = 0;
    EXPECT_EQ(QV_VOICE_DecodeFrame(state, frame.data(), samples, &n), 0u);
    EXPECT_EQ(n, 480);
    Bytes pcm(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      pcm[2 * i] = static_cast<uint8_t>(samples[i]);
      pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    }
    out.push_back(pcm);
  }
  return out;
}

}  // namespace

TEST(SequentialRecordings, EachDecodesG726FromAStateResetAtItsOpen) {
  std::vector<std::vector<Bytes>> recordings;
  for (int r = 0; r < 3; ++r) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 6; ++i) payloads.push_back(vxtest::pseudo_random_bytes(120, 100 * r + i));
    recordings.push_back(payloads);
  }
  recordings[2] = recordings[0];  // the same packets again give the same audio
  std::vector<std::vector<Bytes>> got;
  for (const auto &payloads : recordings) got.push_back(record_audio(payloads));
  for (size_t r = 0; r < recordings.size(); ++r) {
    const std::vector<Bytes> expected = fresh_decoder_pcm(recordings[r]);
    ASSERT_EQ(got[r].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[r][i], expected[i]) << "recording " << r << ", packet " << i;
  }
  EXPECT_EQ(got[2], got[0]);
  // The adaptation matters: the second recording's packets on a state that had decoded the first
  // recording's would give other samples.
  std::vector<Bytes> carried = recordings[0];
  carried.insert(carried.end(), recordings[1].begin(), recordings[1].end());
  const std::vector<Bytes> carried_pcm = fresh_decoder_pcm(carried);
  EXPECT_NE(std::vector<Bytes>(carried_pcm.begin() + 6, carried_pcm.end()), got[1]);
}
