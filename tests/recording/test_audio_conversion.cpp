// Camera audio payloads decoded to PCM for the recording's audio track.
#include <gtest/gtest.h>

#include <vector>

#include "recording/audio_conversion.h"
#include "support/camera_stream.h"
#include "support/g726_vectors.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"
#include "vx_avi/voice.h"

using namespace vx::recording;
using vxtest::Bytes;

namespace {

// count carries two values in turn: the capacity offered going into the call, the bytes written
// coming out of it. pcm keeps all its 1024 bytes whatever the count, so the tests can also look
// behind the output.
struct Converted {
  int32_t count;
  Bytes pcm;
};

// On decoders reset as a recording's are at its open.
Converted convert(const Bytes &payload, int32_t kind, int32_t capacity = 1024) {
  AudioDecoders decoders;
  ResetAudioDecoders(&decoders);
  // The buffer is 1024 bytes even when a smaller capacity is claimed, so a write past the claim
  // stays in bounds and shows as a byte that is no longer 0xEE.
  Converted c{capacity, Bytes(1024, 0xEE)};
  // The return value is 0 for refused input too; only the count tells a conversion from a refusal.
  EXPECT_EQ(ConvertAudioPacket(&decoders, payload.data(), static_cast<uint32_t>(payload.size()), &c.count,
                               c.pcm.data(), kind),
            0);
  return c;
}

// i counts samples, not bytes. The cast restores the sign: bytes 34 F2 read as 0xF234 = 62004,
// which becomes 62004 - 65536 = -3532.
int16_t sample(const Bytes &pcm, int i) { return static_cast<int16_t>(vxtest::le16(pcm, 2 * static_cast<size_t>(i))); }

}  // namespace

TEST(AudioConversion, KindFromPayloadLengthAndCoding) {
  struct Case {
    uint32_t length;
    uint8_t coding;
    AudioKind kind;
  };
  // 120 and 164 bytes keep their kinds whatever the coding; any other length from 1 to 480 bytes
  // is G.711 with coding 1 or 2, one sample per byte.
  const Case cases[] = {{120, 0, AUDIO_KIND_G726_16}, {120, 9, AUDIO_KIND_G726_16}, {120, 1, AUDIO_KIND_G726_16},
                        {320, 1, AUDIO_KIND_PCMA},    {320, 2, AUDIO_KIND_PCMU},    {320, 3, AUDIO_KIND_NONE},
                        {320, 0, AUDIO_KIND_NONE},    {164, 0, AUDIO_KIND_IMA},     {164, 2, AUDIO_KIND_IMA},
                        {200, 1, AUDIO_KIND_PCMA},    {160, 2, AUDIO_KIND_PCMU},    {1, 1, AUDIO_KIND_PCMA},
                        {321, 2, AUDIO_KIND_PCMU},    {480, 1, AUDIO_KIND_PCMA},    {481, 1, AUDIO_KIND_NONE},
                        {0, 1, AUDIO_KIND_NONE},      {200, 3, AUDIO_KIND_NONE},    {160, 0, AUDIO_KIND_NONE}};
  for (const Case &c : cases) EXPECT_EQ(audio_kind_for_payload(c.length, c.coding), c.kind) << c.length;
}

TEST(AudioConversion, G711SilenceCodes) {
  // A-law inverts every other bit: 0xD5 ^ 0x55 = 0x80, a positive code with segment 0 and step 0,
  // which expands to 8, the smallest magnitude A-law has.
  const Converted a = convert(Bytes(320, 0xD5), AUDIO_KIND_PCMA);
  ASSERT_EQ(a.count, 640);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(sample(a.pcm, i), 8) << i;
  // The same byte is not silence in mu-law: its complement 0x2A has exponent 2 and mantissa 10, so
  // ((10 * 8 + 132) << 2) - 132 = 716. Mixing up the two laws therefore cannot pass.
  const Converted u = convert(Bytes(320, 0xD5), AUDIO_KIND_PCMU);
  ASSERT_EQ(u.count, 640);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(sample(u.pcm, i), 716) << i;
  EXPECT_EQ(a.pcm[640], 0xEE) << "nothing written beyond the count";
}

TEST(AudioConversion, ImaBlockStartsWithItsRawFirstSample) {
  // Random codes exercise the decoder, while the four header bytes are set by hand to keep the
  // step index within the IMA table. The other 160 bytes hold 320 four-bit codes; with the raw
  // first sample that makes 321 samples, or 642 bytes.
  Bytes payload = vxtest::pseudo_random_bytes(164, 3);
  payload[0] = 0x34;
  payload[1] = 0xF2;  // first sample -3532
  payload[2] = 40;    // step index
  payload[3] = 0;
  const Converted c = convert(payload, AUDIO_KIND_IMA);
  ASSERT_EQ(c.count, 642);
  EXPECT_EQ(sample(c.pcm, 0), static_cast<int16_t>(0xF234));
  EXPECT_EQ(c.pcm[642], 0xEE);
  // The same bytes through the exported decoder.
  uint8_t state[VOICE_CODEC_STATE_SIZE];
  ASSERT_EQ(QV_VOICE_DecReset(state, VOICE_MODE_IMA), 0u);
  // The exported decoder expects four bytes in front of the block, which ConvertAudioPacket does
  // without.
  Bytes frame = {0x00, 0x01, 82, 0x00};
  frame.insert(frame.end(), payload.begin(), payload.end());
  int16_t samples[VOICE_MAX_SAMPLES];
  int16_t n = 0;
  ASSERT_EQ(QV_VOICE_DecodeFrame(state, frame.data(), samples, &n), 0u);
  ASSERT_EQ(n, 321);
  for (int i = 0; i < 321; ++i) ASSERT_EQ(sample(c.pcm, i), samples[i]) << i;
}

TEST(AudioConversion, CapacityBelowTheOutputGivesNothing) {
  // Indexed by kind, so entry 0 is only a filler that the loop from 1 skips.
  const Bytes payloads[5] = {{}, Bytes(120, 0x55), Bytes(320, 0x12), Bytes(164, 0x00), Bytes(320, 0x34)};
  for (int32_t kind = 1; kind <= 4; ++kind) {
    // 641 is one byte short for IMA. It would hold the 640 bytes of 320 G.711 codes, yet those are
    // refused as well, and accepted at 642 below.
    const Converted c = convert(payloads[kind], kind, 641);
    EXPECT_EQ(c.count, 0) << kind;
    EXPECT_EQ(c.pcm, Bytes(1024, 0xEE)) << "buffer untouched, kind " << kind;
  }
  // 642 bytes hold every kind but G.726, whose 960 bytes would not fit.
  EXPECT_EQ(convert(payloads[1], AUDIO_KIND_G726_16, 959).count, 0);
  EXPECT_EQ(convert(payloads[3], AUDIO_KIND_IMA, 642).count, 642);
  EXPECT_EQ(convert(payloads[2], AUDIO_KIND_PCMU, 642).count, 640);
}

TEST(AudioConversion, UnknownKindsAndNullBuffersGiveNothing) {
  // 0 and 5 lie right beside the valid kinds 1 to 4.
  for (int32_t kind : {0, 5, -1, 100}) {
    const Converted c = convert(Bytes(320, 0xD5), kind);
    EXPECT_EQ(c.count, 0) << kind;
    EXPECT_EQ(c.pcm, Bytes(1024, 0xEE));
  }
  AudioDecoders decoders;
  ResetAudioDecoders(&decoders);
  int32_t count = 1024;
  uint8_t pcm[1024];
  EXPECT_EQ(ConvertAudioPacket(&decoders, nullptr, 320, &count, pcm, AUDIO_KIND_PCMA), 0);
  EXPECT_EQ(count, 0);
  const Bytes payload(320, 0xD5);
  // The call before left 0 here. Without a fresh capacity this one could be refused for lack of
  // room, and the null buffer would go untested.
  count = 1024;
  EXPECT_EQ(ConvertAudioPacket(&decoders, payload.data(), 320, &count, nullptr, AUDIO_KIND_PCMA), 0);
  EXPECT_EQ(count, 0);
  count = 1024;
  EXPECT_EQ(ConvertAudioPacket(nullptr, payload.data(), 320, &count, pcm, AUDIO_KIND_PCMA), 0);
  EXPECT_EQ(count, 0);
  // With no count to report through, the return value is all that can be checked.
  EXPECT_EQ(ConvertAudioPacket(&decoders, payload.data(), 320, nullptr, pcm, AUDIO_KIND_PCMA), 0);
}

TEST(AudioConversion, G711OfAnyLengthGivesOneSamplePerCode) {
  // Every length from 1 to 480 codes, odd ones included, against the tests' own expansion of each
  // code; nothing is written behind the last sample.
  const Bytes codes = vxtest::pseudo_random_bytes(480, 21);
  for (uint32_t n = 1; n <= 480; ++n) {
    const Bytes payload(codes.begin(), codes.begin() + n);
    for (const bool alaw : {true, false}) {
      const Converted c = convert(payload, alaw ? AUDIO_KIND_PCMA : AUDIO_KIND_PCMU);
      ASSERT_EQ(c.count, static_cast<int32_t>(2 * n)) << n;
      for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(sample(c.pcm, static_cast<int>(i)), alaw ? vxtest::expand_alaw(codes[i]) : vxtest::expand_mulaw(codes[i]))
            << "length " << n << ", sample " << i;
      // At the longest length, 2 * 480 = 960 is still inside the 1024 bytes, so this guard byte
      // exists for every n.
      ASSERT_EQ(c.pcm[2 * n], 0xEE) << n;
    }
  }
  // 480 codes need 960 bytes of room; the fixed kinds read exactly their size.
  EXPECT_EQ(convert(Bytes(480, 0xD5), AUDIO_KIND_PCMA, 959).count, 0);
  // 481 codes would need 962 bytes and 1024 are offered, so it is the length that is refused here,
  // not the room.
  EXPECT_EQ(convert(Bytes(481, 0xD5), AUDIO_KIND_PCMA).count, 0);
  EXPECT_EQ(convert(Bytes(121, 0x55), AUDIO_KIND_G726_16).count, 0);
  EXPECT_EQ(convert(Bytes(163, 0x00), AUDIO_KIND_IMA).count, 0);
}

TEST(AudioConversion, AudioPacketsBecomePcmChunks) {
  const std::string path = vxtest::temp_path("audio.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  Bytes s;
  vxtest::append(s, vxtest::video_packet(0, Bytes(100, 1)));
  vxtest::append(s, vxtest::audio_packet(1, Bytes(320, 0xD5)));
  vxtest::append(s, vxtest::audio_packet(2, Bytes(320, 0xD5)));
  // Coding 7 names no G.711 law, but a 164-byte payload is IMA by its length alone.
  vxtest::append(s, vxtest::audio_packet(7, Bytes(164, 0)));
  // 320 bytes with coding 3 have no kind. The packet still gets its chunk, an empty one, which is
  // the fifth size below.
  vxtest::append(s, vxtest::audio_packet(3, Bytes(320, 0xD5)));
  AVI_API_Write(rec, s.data(), static_cast<int32_t>(s.size()));
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  ASSERT_EQ(avi.movi.size(), 5u);
  const uint32_t sizes[] = {100, 640, 640, 642, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(avi.movi[i].size, sizes[i]) << i;
  EXPECT_EQ(vxtest::le32(avi.bytes, 56), 2u) << "an audio stream once PCM was written";
  // Counted in 16-bit samples: 1922 bytes / 2 = 961, to which the empty chunk adds nothing.
  EXPECT_EQ(vxtest::le32(avi.bytes, 272), (640u + 640 + 642) / 2);
  // The 8 bytes skipped are the chunk's id and size. Samples 8 and 716 show that coding 1 was
  // decoded as A-law and coding 2 as mu-law, which the equal chunk sizes could not tell apart.
  EXPECT_EQ(static_cast<int16_t>(vxtest::le16(avi.bytes, avi.movi[1].offset + 8)), 8);
  EXPECT_EQ(static_cast<int16_t>(vxtest::le16(avi.bytes, avi.movi[2].offset + 8)), 716);
}
