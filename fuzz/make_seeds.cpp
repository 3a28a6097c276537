// Writes the seed inputs of every fuzz target into <corpus>/<target>/seed-*: well-formed streams
// and frames of each kind (made with the library's encoders) for the fuzzers to start from.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/camera_stream.h"
#include "vx_avi/recording.h"
#include "vx_avi/voice.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_root;

void put(const std::string &target, const std::string &name, const Bytes &bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends by resize and copy: GCC 12 at -O3 misreads vector::insert of a local array as out of
// bounds.
void append_bytes(Bytes &b, const uint8_t *bytes, size_t n) {
  const size_t at = b.size();
  b.resize(at + n);
  std::memcpy(b.data() + at, bytes, n);
}

void put_le16(Bytes &b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<int16_t> tone(int n, double amplitude, int phase) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(0.3 * (i + phase)));
  return s;
}

Bytes encode(uint8_t *state, const std::vector<int16_t> &samples) {
  uint8_t frame[VOICE_MAX_FRAME_BYTES];
  QV_VOICE_EncodeFrame(state, samples.data(), frame, static_cast<int16_t>(samples.size()));
  return Bytes(frame, frame + 4 + 2 * frame[2]);
}

// Index of a mode in a family table.
template <size_t N>
uint8_t index_in(const int16_t (&modes)[N], int16_t mode) {
  for (size_t i = 0; i < N; ++i)
    if (modes[i] == mode) return static_cast<uint8_t>(i);
  return 0;
}

void recording_seeds() {
  using namespace vxtest;
  auto with_pieces = [](Bytes stream, const Bytes &pieces) {
    stream.insert(stream.end(), pieces.begin(), pieces.end());
    stream.push_back(static_cast<uint8_t>(pieces.size()));
    return stream;
  };
  Bytes video;
  append(video, marker_record());
  append(video, video_packet(1000, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}));
  append(video, marker_record(true));
  append(video, video_packet(4000, {0, 0, 0, 1, 0x41, 0x9A, 0x02}));
  append(video, video_packet(7000, Bytes(33, 0x11)));
  put("recording_stream", "video", with_pieces(video, {3, 50, 1}));

  Bytes audio;
  append(audio, audio_packet(0, pseudo_random_bytes(120, 1)));
  append(audio, audio_packet(0, pseudo_random_bytes(164, 2)));
  append(audio, audio_packet(1, pseudo_random_bytes(320, 3)));
  append(audio, audio_packet(2, pseudo_random_bytes(320, 4)));
  append(audio, audio_packet(3, pseudo_random_bytes(320, 5)));
  append(audio, audio_packet(1, pseudo_random_bytes(200, 6)));
  append(audio, video_packet(90000, Bytes(5, 0x22)));
  put("recording_stream", "audio", with_pieces(audio, {7, 200}));

  Bytes partial;
  append(partial, marker_record());
  append(partial, marker_record(true));
  append(partial, video_packet(1, Bytes(10, 0x33)));
  Bytes cut = video_packet(2, Bytes(40, 0x44));
  cut.resize(30);
  append(partial, cut);
  put("recording_stream", "incomplete-tail", with_pieces(partial, {0, 19, 255, 28}));

  // H.265 as libx265 writes it: VPS, SPS and PPS (the real ones of a 640x360 stream), an
  // IDR_N_LP picture, a TRAIL_R picture, then a CRA picture.
  const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                     0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3f, 0x95, 0x98, 0x09};
  const Bytes sps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
                     0x00, 0x00, 0x03, 0x00, 0x3f, 0xa0, 0x05, 0x02, 0x01, 0x69, 0x65, 0x95, 0x9a, 0x49, 0x32,
                     0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
  const Bytes pps = {0, 0, 0, 1, 0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};
  Bytes hevc;
  append(hevc, marker_record());
  Bytes idr = vps;
  append(idr, sps);
  append(idr, pps);
  append(idr, Bytes{0, 0, 0, 1, 0x28, 0x01, 0xaf, 0x1d, 0x30, 0xbb, 0x0e});
  append(hevc, video_packet(3600, idr));
  append(hevc, video_packet(7200, {0, 0, 0, 1, 0x02, 0x01, 0xd0, 0x09, 0x7e, 0x10}));
  append(hevc, video_packet(10800, {0, 0, 0, 1, 0x2a, 0x01, 0xaf, 0x09, 0x40}));
  put("recording_stream", "video-hevc", with_pieces(hevc, {11, 64}));

  Bytes stuck;
  append(stuck, video_packet(5, Bytes(3, 0x55)));
  append(stuck, Bytes{0x00, 0x00, 0x01, 0xB5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  append(stuck, video_packet(6, Bytes(3, 0x66)));
  put("recording_stream", "no-start-code", with_pieces(stuck, {}));
}

template <size_t N>
void decoder_seeds(const std::string &target, const int16_t (&modes)[N]) {
  for (int16_t mode : modes) {
    uint8_t enc[VOICE_CODEC_STATE_SIZE];
    QV_VOICE_EncReset(enc, mode);
    Bytes input{index_in(modes, mode)};
    for (int n : {160, 80, 480, 320}) {
      const Bytes frame = encode(enc, tone(n, 12000.0, n));
      input.insert(input.end(), frame.begin(), frame.end());
    }
    input.insert(input.end(), {0x00, 0x02, 0x01, 0x00, 0x12, 0x34});  // not a voice frame
    put(target, "mode-" + std::to_string(mode), input);
  }
}

void roundtrip_seeds() {
  for (int16_t mode : vxfuzz::kAllModes) {
    Bytes input{index_in(vxfuzz::kAllModes, mode)};
    for (int n : {160, 81}) {
      put_le16(input, n - 1);
      for (int16_t s : tone(n, n == 81 ? 30000.0 : 2000.0, 7)) put_le16(input, s);
    }
    put("voice_roundtrip", "mode-" + std::to_string(mode), input);
  }
}

void transcode_seeds() {
  const int alternative[4] = {65, 66, 67, 68};
  for (int k = 0; k < 4; ++k) {
    uint8_t enc[VOICE_CODEC_STATE_SIZE];
    QV_VOICE_EncReset(enc, static_cast<int16_t>(alternative[k]));
    Bytes input{static_cast<uint8_t>(k)};
    for (int n : {160, 80}) {
      const Bytes frame = encode(enc, tone(n, 8000.0, n));
      input.insert(input.end(), frame.begin(), frame.end());
    }
    put("voice_transcode", "selector-" + std::to_string(97 + k), input);
  }
  // Blocks never reset: the halves of a properly reset block, and a G.726 half of noise.
  for (int k = 3; k <= 4; ++k) {
    uint8_t block[VOICE_TRANSCODE_STATE_SIZE + 108] = {};
    QV_VOICE_TransCodeReset(block, static_cast<int16_t>(96 + k));
    Bytes input{4};
    append_bytes(input, block, 108);
    append_bytes(input, block + VOICE_TRANSCODE_DECODER_OFFSET, 108);
    uint8_t enc[VOICE_CODEC_STATE_SIZE];
    QV_VOICE_EncReset(enc, static_cast<int16_t>(alternative[k - 1]));
    const Bytes frame = encode(enc, tone(160, 8000.0, 3));
    input.insert(input.end(), frame.begin(), frame.end());
    put("voice_transcode", "unreset-kind-" + std::to_string(k), input);
  }
  Bytes noise{4, 4, 0};
  const Bytes random = vxtest::pseudo_random_bytes(106 + 108, 9);
  noise.insert(noise.end(), random.begin(), random.end());
  uint8_t enc[VOICE_CODEC_STATE_SIZE];
  QV_VOICE_EncReset(enc, 68);
  const Bytes frame = encode(enc, tone(160, 8000.0, 5));
  noise.insert(noise.end(), frame.begin(), frame.end());
  put("voice_transcode", "unreset-noise", noise);
}

// The reference comparison: each engine from a reset block (G.726 at every width) and from a
// block of noise, with frames of speech-like tones encoded and decoded in both packings.
void reference_seeds() {
  for (int k = 0; k < 6; ++k) {
    const bool alt = k == 5;
    const size_t block_size = vxfuzz::least_block_size(alt ? VOICE_MODE_G726_16_ALT : VOICE_MODE_G726_16);
    Bytes input{static_cast<uint8_t>(alt ? 1 : 0), static_cast<uint8_t>(k == 4 ? 0 : 1 | (k % 4) << 1)};
    if (k == 4) {
      const Bytes noise = vxtest::pseudo_random_bytes(block_size, 17);
      input.insert(input.end(), noise.begin(), noise.end());
    } else {
      input.resize(input.size() + block_size, 0);
    }
    for (int op = 0; op < 4; ++op) {
      const int n = op % 2 == 0 ? 160 : 40;  // samples to encode, or payload bytes to decode
      input.push_back(static_cast<uint8_t>(op));
      put_le16(input, n);
      if (op % 2 == 0 || (alt && op == 2)) {
        for (int16_t s : tone(n, 20000.0, op)) put_le16(input, s);
        if (!alt) input.resize(input.size() + static_cast<size_t>(n * (2 + k % 4) + 7) / 8 + 1, 0);  // bytes under the codes
      } else {
        const Bytes payload = vxtest::pseudo_random_bytes(alt && op == 1 ? VOICE_MAX_FRAME_BYTES : n, 20 + op);
        input.insert(input.end(), payload.begin(), payload.end());
      }
    }
    put("voice_reference", alt ? "alt" : (k == 4 ? "g726-noise-block" : "g726-" + std::to_string(2 + k) + "bit"), input);
  }
}

Bytes read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Recordings as repair meets them: finished, killed before close (zero header, no index) and
// killed in the middle of a chunk.
void repair_seeds() {
  // The same files seed the layout reader.
  auto put_both = [](const std::string &name, const Bytes &b) {
    put("repair", name, b);
    put("avi_layout", name, b);
  };
  using namespace vxtest;
  Bytes stream;
  for (uint32_t i = 0; i < 4; ++i) {
    append(stream, video_packet(3600 * i, pseudo_random_bytes(101 + 50 * i, i)));
    if (i % 2 == 1) append(stream, audio_packet(1, pseudo_random_bytes(320, 10 + i)));
  }
  const fs::path path = fs::temp_directory_path() / "vx_avi_repair_seed.avi";
  AviRecording *rec = AVI_API_Open(path.string().c_str(), 0, 0);
  if (rec == nullptr) return;
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  AVI_API_Close(rec);
  const Bytes finished = read_all(path);
  fs::remove(path);
  if (finished.size() < 2048) return;
  put_both("finished", finished);
  // The "movi" list size tells where the index begins.
  const uint32_t movi_size = finished[2040] | finished[2041] << 8 | finished[2042] << 16 | finished[2043] << 24;
  Bytes killed(finished.begin(), finished.begin() + 2044 + movi_size);
  std::fill(killed.begin(), killed.begin() + 2048, 0);
  put_both("killed", killed);
  Bytes damaged = killed;
  killed.resize(killed.size() - 77);
  put_both("killed-mid-chunk", killed);
  // The second chunk's size damaged to 0x90000000: the chunks behind it are whole.
  const uint32_t first_size = damaged[2052] | damaged[2053] << 8 | damaged[2054] << 16 | damaged[2055] << 24;
  const size_t second = 2048 + 8 + first_size + (first_size & 1);
  if (second + 8 <= damaged.size()) {
    damaged[second + 4] = 0x00;
    damaged[second + 5] = 0x00;
    damaged[second + 6] = 0x00;
    damaged[second + 7] = 0x90;
    put_both("damaged-size", damaged);
  }
  // A zero header, a chunk tag and random bytes: nothing to recover.
  Bytes random(2048, 0);
  append(random, Bytes{'0', '0', 'd', 'b'});
  append(random, pseudo_random_bytes(1500, 31));
  put_both("zero-header-random", random);
}

// Hostile streams for the tool's reader, each cut in pieces of 7 and 64 bytes (the two bytes
// before the last): a packet claiming 2^31-1 bytes among frames, a packet one byte longer than
// the longest record, junk with a start code of no record, and a run of marker records.
void stream_reader_seeds() {
  using namespace vxtest;
  auto frames = [](uint32_t first, int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) append(s, video_packet(3600 * (first + i), pseudo_random_bytes(40, first + i)));
    return s;
  };
  const uint32_t longest = vx::stream::kReassemblyBufferSize - vx::stream::kPacketHeaderSize;
  struct Seed {
    const char *name;
    Bytes middle;
  };
  const Seed seeds[] = {
      {"claim-2g", packet(kKindVideo, 0, 1, pseudo_random_bytes(30, 1), 0x7FFFFFFF)},
      {"claim-longest-plus-one", packet(kKindVideo, 0, 1, pseudo_random_bytes(30, 2), longest + 1)},
      {"junk", Bytes{0x00, 0x00, 0x01, 0xB5, 1, 2, 3, 0x00, 0x00, 0x01, 0xB7, 9, 9, 0x00, 0x00, 0x01}},
      {"markers", [] {
         Bytes m;
         for (int i = 0; i < 20; ++i) append(m, marker_record(i % 2 == 1));
         return m;
       }()},
  };
  for (const Seed &seed : seeds) {
    Bytes s = frames(0, 3);
    append(s, seed.middle);
    append(s, frames(3, 3));
    s.push_back(7);
    s.push_back(64);
    s.push_back(2);
    put("stream_reader", seed.name, s);
  }
}

// Video stamps as the gap rule meets them (five bytes a frame: control, stamp): drops among the
// first frames and later, frames a tick apart and then a stamp 2^31-1 ticks on, a wrap, a
// stamp back, gaps of 9 and 11 minutes, a decision forced early.
void gap_fill_seeds() {
  auto frames = [](const std::vector<int64_t> &ticks, uint32_t first, uint8_t control = 0) {
    Bytes b;
    for (const int64_t t : ticks) {
      b.push_back(control);
      const auto stamp = static_cast<uint32_t>(first + static_cast<uint32_t>(t));
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
    }
    return b;
  };
  std::vector<int64_t> early;
  for (int s = 0; s < 60; ++s)
    if (s != 1 && s != 4 && s != 5 && s != 7 && s != 40 && s != 41) early.push_back(s * 3600);
  put("gap_fill", "early-drops", frames(early, 1000));
  std::vector<int64_t> jump;
  for (int i = 0; i < 11; ++i) jump.push_back(i < 10 ? i : int64_t{9} + 0x7FFFFFFF);
  put("gap_fill", "jump-2-31", frames(jump, 1000));
  std::vector<int64_t> wrap, back, long_gaps;
  for (int i = 0; i < 40; ++i) {
    wrap.push_back(i * 3600);
    back.push_back(i == 10 ? 8 * 3600 : i * 3600);
    long_gaps.push_back(i * 3600 + (i >= 15 ? int64_t{9} * 60 * 90000 : 0) + (i >= 30 ? int64_t{11} * 60 * 90000 : 0));
  }
  put("gap_fill", "wrap", frames(wrap, 0xFFFFFFFFu - 36000));
  put("gap_fill", "stamp-back", frames(back, 5000));
  put("gap_fill", "long-gaps", frames(long_gaps, 0));
  put("gap_fill", "decided-early", frames(early, 1000, 1));
}

// Streams as inspect meets them: the gap and jump cases as packets, audio stamped 0 beside video
// that wraps, empty audio packets, junk with a packet start code that claims 2^31-1 bytes.
void inspect_seeds() {
  using namespace vxtest;
  const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, p = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
  Bytes jump;
  append(jump, marker_record());
  for (uint32_t i = 0; i < 11; ++i) append(jump, video_packet(i < 10 ? 1000 + i : 1009 + 0x7FFFFFFFu, i == 0 ? idr : p));
  put("inspect", "jump-2-31", jump);
  Bytes wrap;
  for (uint32_t i = 0; i < 30; ++i) {
    append(wrap, video_packet(0xFFFFFFFFu - 36000 + 3600 * i, i % 10 == 0 ? idr : p));
    append(wrap, audio_packet(1, pseudo_random_bytes(i % 3 == 0 ? 0 : 320, i)));  // stamped 0, some empty
  }
  put("inspect", "wrap-audio-0", wrap);
  Bytes drops;
  for (uint32_t s = 0; s < 40; ++s)
    if (s != 1 && s != 4 && s != 20) append(drops, video_packet(3600 * s, s == 0 ? idr : p));
  put("inspect", "drops", drops);
  Bytes junk = drops;
  const Bytes fake = packet(0, 0, 7, {}, 0x7FFFFFFF);
  junk.insert(junk.begin() + 200, fake.begin(), fake.begin() + 28);
  put("inspect", "junk-long-claim", junk);
}

}  // namespace

// export's times: a B-pyramid stream with stamps in decoding order and with audio, one stamped
// 0 throughout, and one whose clock jumps by 2^31 - 1 ticks (the hostile case of a few packets
// that asked for hours of silence).
void export_timing_seeds() {
  auto item = [](Bytes &b, uint8_t kind, int32_t value, int8_t key, uint8_t samples) {
    b.push_back(kind);
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    b.push_back(static_cast<uint8_t>(key));
    b.push_back(samples);
  };
  // Display keys of a -bf 3 pyramid GOP in decoding order, as steps: I0 P4 B2 B1 B3.
  const int8_t steps[] = {0, 4, -2, -1, 2};
  Bytes bframes = {2, 0};
  for (int gop = 0; gop < 6; ++gop) {
    for (int i = 0; i < 5; ++i) {
      item(bframes, gop > 0 && i == 0 ? 4 : 0, 3600, static_cast<int8_t>(i == 0 && gop > 0 ? 1 : steps[i]), 0);
      item(bframes, 1, 3600, 0, 160);
    }
  }
  put("export_timing", "bframes", bframes);
  Bytes zeros = {2, 0};
  for (int i = 0; i < 20; ++i) {
    item(zeros, 2, 0, 1, 0);
    item(zeros, 3, 0, 0, 160);
  }
  put("export_timing", "zero-stamps", zeros);
  Bytes jumps = {0, 1};
  for (int i = 0; i < 10; ++i) {
    item(jumps, 0, 1, 1, 0);
    item(jumps, 1, 1, 0, 160);
  }
  for (int i = 0; i < 20; ++i) {
    item(jumps, 0, 0x7FFFFFFF, 1, 0);
    item(jumps, 1, 0x7FFFFFFF, 0, 160);
  }
  put("export_timing", "jumps", jumps);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  recording_seeds();
  decoder_seeds("voice_decode_g711", vxfuzz::kG711Modes);
  decoder_seeds("voice_decode_adpcm", vxfuzz::kAdpcmModes);
  decoder_seeds("voice_decode_g726", vxfuzz::kG726Modes);
  decoder_seeds("voice_decode_alt", vxfuzz::kAltModes);
  roundtrip_seeds();
  transcode_seeds();
  reference_seeds();
  repair_seeds();
  stream_reader_seeds();
  gap_fill_seeds();
  inspect_seeds();
  export_timing_seeds();
  return 0;
}
