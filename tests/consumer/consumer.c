/*
 * A client of the installed library that uses nothing but the public headers, the library and the
 * operating system: on Windows no C runtime either (its own entry point, kernel32 only), built by an
 * MSVC-compatible tool chain (clang for *-pc-windows-msvc, lld-link, VX_AVI.lib) or by MinGW-w64
 * (libVX_AVI.dll.a); on Linux a plain C program built with pkg-config or CMake's find_package. It
 * calls every export once and checks what comes back:
 *
 *   320 samples --EncodeFrame(mode 65)--> frame --TransCodeFrame(97)--> mode 1 frame
 *     --DecodeFrame(mode 1)--> PCM, close to the samples;
 *   the mode 1 payload as an A-law audio packet --AVI_API_Write--> consumer.avi, whose audio
 *     chunk holds exactly that PCM.
 *
 * Prints one line per failed check and exits with 0 when every check passed, 1 otherwise.
 */
#include <stdint.h>

#include "vx_avi/vx_avi.h"

static uint32_t text_length(const char *text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

#if defined(_WIN32)
/* The few kernel32 functions used, declared here: no Windows SDK headers are needed. */
#  define VX_WINAPI __stdcall
__declspec(dllimport) void *VX_WINAPI GetStdHandle(uint32_t which);
__declspec(dllimport) int VX_WINAPI WriteFile(void *file, const void *data, uint32_t size, uint32_t *written,
                                              void *overlapped);
__declspec(dllimport) void *VX_WINAPI CreateFileA(const char *name, uint32_t access, uint32_t share, void *security,
                                                  uint32_t disposition, uint32_t flags, void *templ);
__declspec(dllimport) int VX_WINAPI ReadFile(void *file, void *data, uint32_t size, uint32_t *read, void *overlapped);
__declspec(dllimport) int VX_WINAPI CloseHandle(void *handle);
__declspec(dllimport) void VX_WINAPI ExitProcess(uint32_t code);

static void print(const char *text) {
  uint32_t written;
  WriteFile(GetStdHandle((uint32_t)-11), text, text_length(text), &written, 0);
}

/* Reads up to size bytes of the file; returns the count, or -1 when it cannot be opened. */
static long read_file(const char *name, void *data, uint32_t size) {
  void *file = CreateFileA(name, 0x80000000u /* read */, 1, 0, 3 /* existing */, 0x80, 0);
  if (file == (void *)(intptr_t)-1) return -1;
  uint32_t got = 0;
  if (!ReadFile(file, data, size, &got, 0)) got = 0;
  CloseHandle(file);
  return (long)got;
}
#else
#  include <stdio.h>

static void print(const char *text) { fputs(text, stdout); }

static long read_file(const char *name, void *data, uint32_t size) {
  FILE *file = fopen(name, "rb");
  if (file == NULL) return -1;
  long got = (long)fread(data, 1, size, file);
  fclose(file);
  return got;
}
#endif

enum { SAMPLES = 320, PCM_BYTES = 2 * SAMPLES, MARKER = 19, PACKET_HEADER = 28 };
static const char AVI_NAME[] = "consumer.avi";

/* Static, so that no function needs a stack frame large enough to call a stack probe. */
static int16_t samples[SAMPLES];
static int16_t decoded[VOICE_MAX_SAMPLES];
static unsigned char frame[VOICE_MAX_FRAME_BYTES];
static unsigned char sent[VOICE_MAX_FRAME_BYTES];
static unsigned char encoder[VOICE_CODEC_STATE_SIZE];
static unsigned char decoder[VOICE_CODEC_STATE_SIZE];
static unsigned char transcoder[VOICE_TRANSCODE_STATE_SIZE];
static unsigned char stream[MARKER + PACKET_HEADER + PCM_BYTES];
static unsigned char avi[16384];
static int failures;

static void check(int ok, const char *what) {
  if (!ok) {
    print("FAILED: ");
    print(what);
    print("\n");
    ++failures;
  }
}

static uint32_t load_le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int same_bytes(const unsigned char *a, const unsigned char *b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

static void voice(void) {
  char version[VOICE_VERSION_TEXT_SIZE + 8];
  for (uint32_t i = 0; i < sizeof version; ++i) version[i] = 'x';
  check(QV_VOICE_GetVersion(version) == 0, "QV_VOICE_GetVersion returns 0");
  check(text_length(version) == VOICE_VERSION_TEXT_SIZE - 1, "the version text has 41 characters");

  /* A triangle wave over most of the 16-bit range. */
  for (int i = 0; i < SAMPLES; ++i) {
    int phase = (i * 331) % 1024;
    samples[i] = (int16_t)((phase < 512 ? phase : 1023 - phase) * 56 - 14300);
  }
  check(QV_VOICE_EncReset(encoder, VOICE_MODE_PCMA_ALT) == VOICE_OK, "QV_VOICE_EncReset(65)");
  check(QV_VOICE_EncodeFrame(encoder, samples, frame, SAMPLES) == VOICE_OK, "QV_VOICE_EncodeFrame");
  check(frame[0] == 0x00 && frame[1] == 0x01 && frame[2] == SAMPLES / 2 && frame[3] == 0,
        "the encoded frame's header and length (160 words)");
  for (int i = 0; i < 4 + SAMPLES; ++i) sent[i] = frame[i];

  check(QV_VOICE_TransCodeReset(transcoder, VOICE_TRANSCODE_PCMA) == VOICE_OK, "QV_VOICE_TransCodeReset(97)");
  check(QV_VOICE_TransCodeFrame(transcoder, frame) == VOICE_OK, "QV_VOICE_TransCodeFrame");
  int swapped = same_bytes(frame, sent, 4);
  for (int i = 4; i < 4 + SAMPLES; i += 2) swapped = swapped && frame[i] == sent[i + 1] && frame[i + 1] == sent[i];
  check(swapped, "the transcoder exchanges the two codes of every payload word");

  int16_t count = -1;
  check(QV_VOICE_DecReset(decoder, VOICE_MODE_PCMA) == VOICE_OK, "QV_VOICE_DecReset(1)");
  check(QV_VOICE_DecodeFrame(decoder, frame, decoded, &count) == VOICE_OK, "QV_VOICE_DecodeFrame");
  check(count == SAMPLES, "the decoder reports 320 samples");
  /* A-law keeps about 1/32 of the magnitude as its step, at least 16 near zero; the decoder
   * reconstructs mid-step. */
  int close = 1;
  for (int i = 0; i < SAMPLES; ++i) {
    int x = samples[i], e = decoded[i] - x;
    int bound = (x < 0 ? -x : x) / 32 + 16;
    if (e > bound || e < -bound) close = 0;
  }
  check(close, "the decoded samples are within A-law's step of the input");
}

static void recording(void) {
  unsigned char *p = stream;
  p[0] = 0; p[1] = 0; p[2] = 1; p[3] = 0xB6; /* a marker record, skipped by the library */
  p += MARKER;
  p[0] = 0; p[1] = 0; p[2] = 1; p[3] = 0xB7;
  p[8] = 8;                                  /* audio */
  p[9] = 1;                                  /* G.711 A-law */
  p[24] = SAMPLES & 0xFF; p[25] = SAMPLES >> 8;   /* payload length: one A-law code per sample */
  p += PACKET_HEADER;
  for (int i = 0; i < SAMPLES; ++i) p[i] = frame[4 + i];

  AviRecording *rec = AVI_API_Open(AVI_NAME, 0, 1234);
  check(rec != 0, "AVI_API_Open creates consumer.avi");
  if (rec == 0) return;
  check(AVI_API_Write(rec, stream, MARKER + PACKET_HEADER + SAMPLES) == 0, "AVI_API_Write returns 0");
  check(AVI_API_Read() == -1, "AVI_API_Read returns -1");
  check(AVI_API_Close(rec) == -1, "AVI_API_Close returns -1");

  long got = read_file(AVI_NAME, avi, sizeof avi);
  check(got >= 0, "consumer.avi can be opened");
  if (got < 0) return;
  uint32_t size = (uint32_t)got;
  check(size > 2048 && size < sizeof avi && same_bytes(avi, (const unsigned char *)"RIFF", 4) &&
            load_le32(avi + 4) == size - 8 && same_bytes(avi + 8, (const unsigned char *)"AVI ", 4),
        "consumer.avi is one RIFF AVI of its own size");
  /* The first "01wb" after the header is the audio chunk in the movi list. */
  int found = 0;
  for (uint32_t at = 2048; at + 8 + PCM_BYTES <= size && !found; at += 2) {
    if (same_bytes(avi + at, (const unsigned char *)"01wb", 4) && load_le32(avi + at + 4) == PCM_BYTES) {
      found = 1;
      int equal = 1;
      for (int i = 0; i < SAMPLES; ++i)
        equal = equal && (uint16_t)(avi[at + 8 + 2 * i] | avi[at + 9 + 2 * i] << 8) == (uint16_t)decoded[i];
      check(equal, "the recording's audio chunk holds the PCM that QV_VOICE_DecodeFrame gave");
    }
  }
  check(found, "consumer.avi has a 640-byte 01wb chunk");
}

static int run(void) {
  voice();
  recording();
  print(failures == 0 ? "VX_AVI consumer: 11 exports called, every check passed\n"
                      : "VX_AVI consumer: checks failed\n");
  return failures == 0 ? 0 : 1;
}

#if defined(_WIN32)
void __cdecl vx_consumer_start(void) { ExitProcess((uint32_t)run()); }
#else
int main(void) { return run(); }
#endif
