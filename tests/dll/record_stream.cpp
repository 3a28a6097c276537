// Records a camera stream file through the library's exports, in pieces of a given size, as a
// client of the DLL would. usage: record_stream STREAM OUT.avi [PIECE]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vx_avi/recording.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: record_stream STREAM OUT.avi [PIECE]\n");
    return 2;
  }
  const long piece = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 4093;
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
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) AVI_API_Write(rec, buffer.data(), static_cast<int32_t>(n));
  std::fclose(in);
  AVI_API_Close(rec);
  return 0;
}
