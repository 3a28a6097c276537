// Records a camera stream file into an AVI through the recording exports, feeding it in 64 KiB
// pieces as a client receiving it from the network would.
//   record_file <stream file> <output.avi>
#include <cstdio>
#include <vector>

#include "vx_avi/recording.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <stream file> <output.avi>\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  AviRecording *rec = AVI_API_Open(argv[2], 0, 0);
  if (rec == nullptr) {
    std::fprintf(stderr, "%s: cannot create the recording\n", argv[2]);
    std::fclose(in);
    return 1;
  }
  constexpr size_t kPiece = 64 * 1024;
  std::vector<unsigned char> piece(kPiece);
  size_t got = 0;
  while ((got = std::fread(piece.data(), 1, kPiece, in)) > 0) AVI_API_Write(rec, piece.data(), static_cast<int32_t>(got));
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  AVI_API_Close(rec);
  return failed ? 1 : 0;
}
