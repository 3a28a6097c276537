// Records a camera stream file through the library's exports, in pieces of a given size, as a
// client of the DLL would. With STOP, the program ends without closing the recording once STOP
// bytes of the stream were written, as a client killed mid-way would.
// usage: record_stream STREAM OUT.avi [PIECE [STOP]]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vx_avi/recording.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: record_stream STREAM OUT.avi [PIECE [STOP]]\n");
    return 2;
  }
  const long piece = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 4093;
  const long long stop = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : -1;
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr || piece <= 0) {
    std::fprintf(stderr, "record_stream: cannot read %s\n", argv[1]);
    return 1;
  }
  AviRecording *rec = AVI_API_Open(argv[2], 0, 0);
  if (rec == nullptr) {
    std::fprintf(stderr, "record_stream: cannot create %s\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> buffer(static_cast<size_t>(piece));
  size_t n;
  long long written = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    if (stop >= 0 && written + static_cast<long long>(n) > stop) n = static_cast<size_t>(stop - written);
    AVI_API_Write(rec, buffer.data(), static_cast<int32_t>(n));
    written += static_cast<long long>(n);
    // Ends the process on the spot: no close, no exit handlers, nothing flushed by the runtime.
    if (written == stop) std::_Exit(0);
  }
  std::fclose(in);
  AVI_API_Close(rec);
  return 0;
}
