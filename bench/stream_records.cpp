// The records of a camera stream file as the library's stream reader cuts them, one line each:
//   OFFSET SIZE KIND
// KIND: "marker", "video" or "audio". For the benchmarks that feed a stream record by record
// (export_latency.py), so that no script reads the packet format itself.
//   stream_records <in.stream>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream/stream_reader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <in.stream>\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  vx::stream::StreamReader reader;
  std::vector<uint8_t> piece(1 << 16);
  for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), in)) > 0;) {
    reader.push(piece.data(), got);
    vx::stream::StreamRecord r;
    for (vx::stream::StreamReader::Result res; (res = reader.next(r)) != vx::stream::StreamReader::Result::NeedMore;) {
      if (res != vx::stream::StreamReader::Result::Record) continue;
      std::printf("%llu %zu %s\n", static_cast<unsigned long long>(r.offset), r.size,
                  r.is_marker ? "marker" : r.is_audio() ? "audio" : "video");
    }
  }
  std::fclose(in);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
