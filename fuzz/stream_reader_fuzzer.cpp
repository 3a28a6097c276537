// Arbitrary bytes through the tool's stream reader. The last input byte gives a number of
// piece-size bytes (0 to 7) before it; the bytes ahead of those are the stream, pushed in pieces
// of those sizes in turn (0 pushes an empty piece), or one byte at a time when there are none.
// Each piece is an exact heap copy that is overwritten and freed once the reader has asked for
// more, so that a read outside the piece or of a piece after its time is reported.
//
// Properties: records, skipped runs and the held tail cover the stream exactly, in order; every
// record is the one cut_record finds at its offset in the whole stream, and every position of a
// skipped run is one where no record may begin (so no record is ever stepped over); the same
// records and runs come out of the stream pushed whole; the reader holds at most the longest
// record and one piece; and it returns a bounded number of results per byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "stream/stream_reader.h"

namespace {

namespace stream = vx::stream;

struct Item {
  bool record;  // else a skipped run
  uint64_t offset;
  uint64_t size;
  bool operator==(const Item &) const = default;
};

struct Outcome {
  std::vector<Item> items;  // skipped runs joined where they touch
  uint64_t held = 0;
};

Outcome read(const uint8_t *s, size_t size, const std::vector<size_t> &pieces) {
  Outcome out;
  stream::StreamReader reader;
  size_t pos = 0;
  uint64_t results = 0;
  for (size_t i = 0; pos < size; i = (i + 1) % pieces.size()) {
    const size_t n = std::min(size - pos, pieces[i]);
    uint8_t *piece = vxfuzz::exact_copy(s + pos, n);
    reader.push(piece, n);
    VXFUZZ_CHECK(reader.held() <= static_cast<size_t>(stream::kReassemblyBufferSize) + n);
    stream::StreamRecord r;
    stream::StreamReader::Result res;
    while ((res = reader.next(r)) != stream::StreamReader::Result::NeedMore) {
      ++results;
      // Each result consumes at least one byte.
      VXFUZZ_CHECK(results <= size);
      if (res == stream::StreamReader::Result::Record) {
        VXFUZZ_CHECK(r.offset + r.size <= pos + n);
        // The record's bytes are the stream's.
        VXFUZZ_CHECK(std::memcmp(r.bytes, s + r.offset, r.size) == 0);
        out.items.push_back({true, r.offset, r.size});
        continue;
      }
      const stream::SkippedSpan &k = reader.skipped();
      VXFUZZ_CHECK(k.size > 0 && k.offset + k.size <= pos + n);
      if (!out.items.empty() && !out.items.back().record && out.items.back().offset + out.items.back().size == k.offset)
        out.items.back().size += k.size;
      else
        out.items.push_back({false, k.offset, k.size});
    }
    std::memset(piece, 0xA5, n);
    std::free(piece);
    pos += n;
  }
  out.held = reader.held();
  VXFUZZ_CHECK(reader.offset() + reader.held() == size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t count = std::min<size_t>(data[size - 1] & 7, size - 1);
  const size_t stream_size = size - 1 - count;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < count; ++i) pieces.push_back(data[stream_size + i]);
  if (std::all_of(pieces.begin(), pieces.end(), [](size_t p) { return p == 0; })) pieces.push_back(1);
  const uint8_t *s = data;

  const Outcome got = read(s, stream_size, pieces);
  uint64_t at = 0;
  for (const Item &item : got.items) {
    VXFUZZ_CHECK(item.offset == at);
    if (item.record) {
      stream::StreamRecord r;
      VXFUZZ_CHECK(stream::cut_record(s + item.offset, stream_size - item.offset, r) == stream::CutResult::Record);
      VXFUZZ_CHECK(r.size == item.size);
    } else {
      for (uint64_t p = item.offset; p < item.offset + item.size; ++p)
        VXFUZZ_CHECK(stream::record_start_at(s + p, stream_size - p) == stream::RecordStart::kNo);
    }
    at += item.size;
  }
  VXFUZZ_CHECK(at + got.held == stream_size);
  // The tail is an unfinished record, or too few bytes to tell.
  if (got.held > 0) {
    stream::StreamRecord r;
    VXFUZZ_CHECK(stream::cut_record(s + at, got.held, r) == stream::CutResult::NeedMore);
  }

  const Outcome whole = read(s, stream_size, {stream_size == 0 ? 1 : stream_size});
  VXFUZZ_CHECK(whole.items == got.items);
  VXFUZZ_CHECK(whole.held == got.held);
  return 0;
}
