// Arbitrary bytes through a recording. The last input byte gives a number of piece-size bytes
// (0 to 7) before it; the bytes ahead of those are the stream, written in pieces of those sizes
// in turn (0 writes nothing, 255 is a call with a negative length), or one byte at a time when
// there are none. After close the file must parse as an AVI file whose index points at its
// chunks, every packet of the stream must be in it in order, and the stream written in one
// piece must give the same file. The audio decoders are process-wide and the G.726 one adapts
// across recordings, so the samples of G.726 blocks (960-byte audio chunks) may differ between
// the two files; their place and size may not.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "stream/stream_format.h"
#include "support/riff_reader.h"
#include "vx_avi/recording.h"

namespace {

using vxfuzz::Input;
namespace stream = vx::stream;

constexpr size_t kG726PcmBytes = 2 * static_cast<size_t>(stream::kAudioKinds[stream::AUDIO_KIND_G726_16].samples);

std::string scratch_path(const char *which) { return vxfuzz::scratch_path("recording", which); }

std::vector<uint8_t> record(const char *which, const uint8_t *stream, size_t size,
                            const std::vector<int> &pieces) {
  const std::string path = scratch_path(which);
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  VXFUZZ_CHECK(rec != nullptr);
  size_t pos = 0;
  for (size_t i = 0; pos < size; i = (i + 1) % pieces.size()) {
    if (pieces[i] < 0) {
      VXFUZZ_CHECK(AVI_API_Write(rec, stream + pos, -1) == 0);
      continue;
    }
    const size_t n = std::min(size - pos, static_cast<size_t>(pieces[i]));
    VXFUZZ_CHECK(AVI_API_Write(rec, stream + pos, static_cast<int32_t>(n)) == 0);
    pos += n;
  }
  VXFUZZ_CHECK(AVI_API_Close(rec) == -1);
  std::vector<uint8_t> bytes = vxfuzz::read_whole_file(path);
  std::remove(path.c_str());
  return bytes;
}

struct Packet {
  bool video;
  uint32_t offset;  // of the payload in the stream
  uint32_t length;
};

// The packets of a stream that the recording receives whole: records are cut from the front,
// marker records skipped, and the first byte that starts no record ends the cutting for good.
std::vector<Packet> packets_of(const uint8_t *s, size_t n) {
  std::vector<Packet> out;
  size_t base = 0;
  constexpr size_t kMarker = stream::kMarkerRecordSize;
  constexpr size_t kHeader = stream::kPacketHeaderSize;
  while (n - base > kMarker) {
    size_t p = base;
    while (n - p > kMarker && stream::is_marker_record(s + p)) p += kMarker;
    if (n - p <= kMarker || !stream::is_packet(s + p) || n - p < kHeader) break;
    const uint32_t length = stream::packet_payload_length(s + p);
    const uint64_t total = kHeader + uint64_t{length};
    if (total > n - p) break;
    out.push_back({!stream::is_audio_kind(stream::packet_kind(s + p)), static_cast<uint32_t>(p + kHeader), length});
    base = p + static_cast<size_t>(total);
  }
  return out;
}

size_t pcm_bytes(const uint8_t *s, const Packet &p) {
  const uint8_t coding = stream::packet_audio_coding(s + p.offset - stream::kPacketHeaderSize);
  return 2 * static_cast<size_t>(stream::audio_kind_info(p.length, coding).samples);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece_bytes = data[size - 1] % 8;
  if (piece_bytes + 1 > size) return 0;
  const size_t stream_size = size - 1 - piece_bytes;
  std::vector<int> pieces;
  bool progress = false;
  for (size_t i = 0; i < piece_bytes; ++i) {
    const uint8_t b = data[stream_size + i];
    pieces.push_back(b == 255 ? -1 : b);
    progress = progress || (b != 0 && b != 255);
  }
  if (!progress) pieces = {1};

  const std::vector<uint8_t> split = record("split", data, stream_size, pieces);
  const std::vector<uint8_t> whole =
      record("whole", data, stream_size, {static_cast<int>(stream_size > 0 ? stream_size : 1)});

  const vxtest::AviFile avi = vxtest::parse_avi(split);
  VXFUZZ_CHECK(avi.error.empty());
  VXFUZZ_CHECK(avi.has_idx1);
  VXFUZZ_CHECK(vxtest::check_index_matches_chunks(avi).empty());

  const std::vector<Packet> packets = packets_of(data, stream_size);
  VXFUZZ_CHECK(avi.movi.size() == packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const vxtest::Chunk &c = avi.movi[i];
    const Packet &p = packets[i];
    if (p.video) {
      VXFUZZ_CHECK(c.tag == "00db" && c.size == p.length);
      VXFUZZ_CHECK(std::equal(data + p.offset, data + p.offset + p.length, split.begin() + c.offset + 8));
    } else {
      VXFUZZ_CHECK(c.tag == "01wb" && c.size == pcm_bytes(data, p));
    }
  }

  VXFUZZ_CHECK(whole.size() == split.size());
  const vxtest::AviFile other = vxtest::parse_avi(whole);
  VXFUZZ_CHECK(other.error.empty() && other.movi.size() == avi.movi.size());
  size_t same_from = 0;
  for (const vxtest::Chunk &c : avi.movi) {
    if (c.tag != "01wb" || c.size != kG726PcmBytes) continue;
    const size_t data_at = c.offset + 8;
    VXFUZZ_CHECK(std::equal(split.begin() + same_from, split.begin() + data_at, whole.begin() + same_from));
    same_from = data_at + c.size;
  }
  VXFUZZ_CHECK(std::equal(split.begin() + same_from, split.end(), whole.begin() + same_from));
  return 0;
}
