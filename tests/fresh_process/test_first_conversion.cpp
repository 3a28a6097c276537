// The recording path's decoder states in a process where no audio was converted before: they are
// reset by the first conversion whatever it asks for, and the G.726 state then carries on from
// packet to packet and from one recording into the next. This program must hold this one test
// only, so that nothing converts audio before it.
#include <gtest/gtest.h>

#include <vector>

#include "recording/audio_conversion.h"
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

}  // namespace

TEST(FirstConversion, ResetsTheStatesAndG726AdaptsAcrossRecordings) {
  // The very first conversion asks for no kind at all; the states are reset all the same.
  int32_t count = 1024;
  uint8_t pcm[1024];
  const Bytes payload(120, 0x5A);
  EXPECT_EQ(vx::recording::ConvertAudioPacket(payload.data(), &count, pcm, 0), 0);
  EXPECT_EQ(count, 0);

  // A reference decoder reset once, fed every G.726 packet of the process in order.
  uint8_t reference[VOICE_CODEC_STATE_SIZE];
  ASSERT_EQ(QV_VOICE_DecReset(reference, VOICE_MODE_G726_16), 0u);
  auto reference_pcm = [&](const Bytes &p) {
    Bytes frame = {0x00, 0x01, 60, 0x00};
    frame.insert(frame.end(), p.begin(), p.end());
    int16_t samples[VOICE_MAX_SAMPLES];
    int16_t n = 0;
    EXPECT_EQ(QV_VOICE_DecodeFrame(reference, frame.data(), samples, &n), 0u);
    EXPECT_EQ(n, 480);
    Bytes out(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      out[2 * i] = static_cast<uint8_t>(samples[i]);
      out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    }
    return out;
  };

  for (int recording = 0; recording < 2; ++recording) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 6; ++i) payloads.push_back(vxtest::pseudo_random_bytes(120, 100 * recording + i));
    const std::vector<Bytes> chunks = record_audio(payloads);
    ASSERT_EQ(chunks.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i)
      EXPECT_EQ(chunks[i], reference_pcm(payloads[i])) << "recording " << recording << ", packet " << i;
  }
}
