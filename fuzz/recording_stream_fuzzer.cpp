// Arbitrary bytes through a recording. The last input byte gives a number of piece-size bytes
// (0 to 7) before it; the bytes ahead of those are the stream, written in pieces of those sizes
// in turn (0 writes nothing, 255 is a call with a negative length), or one byte at a time when
// there are none. While it is written, the file as it stands after each call must be an AVI file
// whose header describes the chunks in front of it. After close the file must parse as an AVI
// file whose index points at its chunks, every packet of the stream must be in it in order, and
// the stream written in one piece must give the same file, byte for byte (each recording decodes
// its audio on states of its own, reset at its open). The H.264 and H.265 parsers (sequence
// parameter sets, recovery point SEI, slice type, the codec decision, key-frame classification,
// access-unit cutting, H.265 order counts) also run on the whole input as it is.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "h264/h264_sei.h"
#include "h264/h264_sps.h"
#include "h265/h265_poc.h"
#include "h265/h265_scan.h"
#include "h265/h265_sps.h"
#include "recording/recording.h"
#include "stream/stream_format.h"
#include "support/riff_reader.h"
#include "vx_avi/recording.h"

namespace {

using vxfuzz::Input;
namespace stream = vx::stream;

std::string scratch_path(const char *which) { return vxfuzz::scratch_path("recording", which); }

// A file still being written, cut where it stands (as a process killed then leaves it): its
// header must describe an AVI file made of the chunks in front of it.
void check_cut_file(const std::string &path) {
  const vxtest::Checkpoint c = vxtest::read_checkpoint(vxfuzz::read_whole_file(path));
  if (!c.error.empty()) std::fprintf(stderr, "unclosed file: %s\n", c.error.c_str());
  VXFUZZ_CHECK(c.error.empty());
}

std::vector<uint8_t> record(const char *which, const uint8_t *stream, size_t size,
                            const std::vector<int> &pieces, bool check_cuts) {
  const std::string path = scratch_path(which);
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  VXFUZZ_CHECK(rec != nullptr);
  if (check_cuts) check_cut_file(path);
  size_t pos = 0;
  int32_t checked_at = rec->output->position;
  for (size_t i = 0; pos < size; i = (i + 1) % pieces.size()) {
    if (pieces[i] < 0) {
      VXFUZZ_CHECK(AVI_API_Write(rec, stream + pos, -1) == 0);
      continue;
    }
    const size_t n = std::min(size - pos, static_cast<size_t>(pieces[i]));
    VXFUZZ_CHECK(AVI_API_Write(rec, stream + pos, static_cast<int32_t>(n)) == 0);
    pos += n;
    // After every call that wrote something, the file as it stands.
    if (check_cuts && rec->output->position != checked_at) {
      check_cut_file(path);
      checked_at = rec->output->position;
    }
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

// The packets of a stream that the recording receives whole, walked front to back: marker
// records skipped, bytes where no record may begin passed over to the next place where one may,
// a packet too long for the buffer where a record should begin (not inside junk) dropped up to
// its declared end when that is within reach and otherwise up to the next record start, and in
// either case up to a record that begins inside its claimed body; a record that the stream ends
// inside is not received.
std::vector<Packet> packets_of(const uint8_t *s, size_t n) {
  std::vector<Packet> out;
  size_t p = 0;
  bool in_junk = false;
  while (p < n) {
    const stream::RecordStart start = stream::record_start_at(s + p, n - p);
    if (start == stream::RecordStart::kUndecided) break;
    const uint64_t total = n - p >= stream::kPacketHeaderSize && stream::is_packet(s + p)
                               ? stream::kPacketHeaderSize + uint64_t{stream::packet_payload_length(s + p)}
                               : 0;
    if (start == stream::RecordStart::kNo) {
      if (!in_junk && total != 0) {
        // Passed over from behind its start code up to its declared end (the next record start
        // when that is beyond reach), or to a record that begins inside the claimed body.
        const size_t end = total <= vx::recording::kOversizedRecordReach
                               ? static_cast<size_t>(std::min<uint64_t>(n, p + total))
                               : n;
        p += stream::kStartCodeSize;
        while (p < end && stream::record_start_at(s + p, n - p) == stream::RecordStart::kNo) ++p;
      } else {
        p += stream::find_record_start(s + p, n - p);
        in_junk = true;
      }
      continue;
    }
    in_junk = false;
    if (stream::is_marker_record(s + p)) {
      if (n - p < stream::kMarkerRecordSize) break;
      p += stream::kMarkerRecordSize;
    } else {
      if (total > n - p) break;
      const uint32_t length = stream::packet_payload_length(s + p);
      out.push_back({!stream::is_audio_kind(stream::packet_kind(s + p)), static_cast<uint32_t>(p + stream::kPacketHeaderSize), length});
      p += static_cast<size_t>(total);
    }
  }
  return out;
}

size_t pcm_bytes(const uint8_t *s, const Packet &p) {
  const uint8_t coding = stream::packet_audio_coding(s + p.offset - stream::kPacketHeaderSize);
  return 2 * static_cast<size_t>(stream::audio_samples_for_payload(p.length, coding));
}

// The H.264 and H.265 parsers that the recording runs on video payloads, on the input's bytes
// themselves: no read outside them (ASan), and a parsed picture size within what a level allows.
void check_video_parsers(const uint8_t *data, size_t size) {
  const auto n = static_cast<int32_t>(std::min<size_t>(size, 1 << 20));
  vx::h264::SpsInfo sps;
  if (vx::h264::parse_sps_payload(data, static_cast<size_t>(n), &sps))
    VXFUZZ_CHECK(sps.valid && sps.width > 0 && sps.width <= 16880 && sps.height > 0 && sps.height <= 16880);
  vx::h264::PictureSize picture{};
  if (vx::h264::find_sps_picture_size(data, n, &picture) == vx::h264::SpsSearch::kParsed)
    VXFUZZ_CHECK(picture.width > 0 && picture.width <= 16880 && picture.height > 0 && picture.height <= 16880);
  (void)vx::h264::sei_has_immediate_recovery_point(data, n);
  (void)vx::h264::slice_type(data, n);
  (void)vx::recording::video_frame_is_key(data, n);

  vx::h265::SpsInfo hevc;
  if (vx::h265::parse_sps_payload(data, static_cast<size_t>(n), &hevc))
    VXFUZZ_CHECK(hevc.valid && hevc.width > 0 && hevc.width <= 16888 && hevc.height > 0 && hevc.height <= 16888 &&
                 int64_t{hevc.width} * hevc.height <= 35651584 && hevc.bit_depth_luma >= 8 && hevc.bit_depth_luma <= 16);
  if (vx::h265::find_sps_picture_size(data, n, &picture) == vx::h265::SpsSearch::kParsed)
    VXFUZZ_CHECK(picture.width > 0 && picture.width <= 16888 && picture.height > 0 && picture.height <= 16888);
  vx::annexb::Codec codec = vx::annexb::Codec::kH264;
  (void)vx::recording::video_codec_of(data, n, &codec);
  (void)vx::recording::video_frame_is_key(vx::annexb::Codec::kH265, data, n);
  // The access units cover the input from the first one's start to the end, in order.
  // ... and the order counts of those units, in turn.
  const std::vector<vx::annexb::Span> units = vx::h265::split_access_units(data, static_cast<size_t>(n));
  vx::h265::PictureOrder order;
  for (size_t i = 0; i < units.size(); ++i) {
    VXFUZZ_CHECK(units[i].begin < units[i].end && units[i].end <= static_cast<size_t>(n));
    if (i > 0) VXFUZZ_CHECK(units[i].begin == units[i - 1].end);
    (void)order.next(data + units[i].begin, units[i].end - units[i].begin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_video_parsers(data, size);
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

  const std::vector<uint8_t> split = record("split", data, stream_size, pieces, true);
  const std::vector<uint8_t> whole =
      record("whole", data, stream_size, {static_cast<int>(stream_size > 0 ? stream_size : 1)}, false);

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

  VXFUZZ_CHECK(whole == split);
  return 0;
}
