// The library feed: a camera stream from the record source into the splitting writer. The tool's
// reader cuts the records and steps over bytes that are no record (including packets longer than
// the library's longest record), so that the library is never handed them: it would hold them,
// and everything behind them, until its buffer overflows.
//
// One file without gap filling: the library gets the stream's bytes as they came, in the input's
// pieces, minus the skipped bytes; only the few bytes at a piece's end that cannot yet be told
// from junk wait for the next piece. Otherwise it gets whole packets (through the gap filler when
// filling), and marker records, which carry nothing for the file, stay out, so that no run of
// them can fill the library's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "input/record_source.h"
#include "output/splitting_writer.h"
#include "timing/gap_filler.h"

namespace vxavi {

class LibraryFeed {
 public:
  // by_record: whole records (to the filler when there is one, else to the writer); otherwise
  // the bytes as they came.
  LibraryFeed(SplittingWriter &writer, GapFiller *filler, bool by_record)
      : writer_(writer), filler_(filler), by_record_(by_record) {}

  // Reads the source to its end (or a stop signal), calling progress after every piece; then
  // hands on what waits. Every whole record read goes on.
  void run(RecordSource &source, const std::function<void()> &progress);

 private:
  void take(RecordSource::Step step, const RecordSource &src);
  void pass_on_to(const RecordSource &src, uint64_t end);
  void finish();

  SplittingWriter &writer_;
  GapFiller *filler_;
  const bool by_record_;
  // Bytes as they came: the stream offset up to which bytes were handed on or skipped, the bytes
  // from there that wait, and the run being handed on (waiting bytes and the current piece).
  uint64_t given_ = 0;
  std::vector<uint8_t> waiting_;
  const uint8_t *pending_ = nullptr;
  std::size_t pending_size_ = 0;
};

}  // namespace vxavi
