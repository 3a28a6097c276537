/* A client program built against an installed VX_AVI: records a camera stream file through the
 * recording exports and prints the voice library's version. Usage: consumer IN.stream OUT.avi */
#include <stdio.h>
#include <stdlib.h>

#include <vx_avi/vx_avi.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  FILE *in = fopen(argv[1], "rb");
  if (in == NULL) return 1;
  AviRecording *rec = AVI_API_Open(argv[2], 0, 0);
  if (rec == NULL) return 1;
  static unsigned char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, in)) > 0) AVI_API_Write(rec, piece, (int32_t)n);
  fclose(in);
  AVI_API_Close(rec);
  char version[VOICE_VERSION_TEXT_SIZE];
  QV_VOICE_GetVersion(version);
  printf("%s\n", version);
  return 0;
}
