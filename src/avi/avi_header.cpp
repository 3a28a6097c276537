// The 2048-byte header written over the reserved area when a file is finished.
#include <cmath>
#include <cstring>

#include "avi/avi_output.h"
#include "common/byte_order.h"

namespace vx::avi {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifWasCaptureFile = 0x10000;
constexpr int32_t kJunkOffsetVideoOnly = 220;
constexpr int32_t kJunkOffsetWithAudio = 328;
constexpr int32_t kJunkEnd = 2028;  // JUNK's data ends where the "movi" LIST begins (less 8)
constexpr double kFallbackFrameRate = 25.0;

// Writes fields at consecutive offsets, so that each table row below reads as one field.
struct FieldWriter {
  uint8_t *p;
  void u32(uint32_t v) { store_le32(p, v); p += 4; }
  void u16(uint16_t v) { store_le16(p, v); p += 2; }
  void fourcc(const char *code) { store_fourcc(p, code); p += 4; }
  void zeros(int n) { std::memset(p, 0, static_cast<size_t>(n)); p += n; }
};

}  // namespace

bool AVI_has_audio_stream(const AviOutput *out) { return out->audio_channels != 0 && out->audio_bytes != 0; }

uint32_t AVI_microseconds_per_frame(double frame_rate) {
  if (!std::isfinite(frame_rate) || frame_rate < 0.001) frame_rate = kFallbackFrameRate;
  const auto usec = static_cast<uint32_t>(1000000.0 / frame_rate + 0.5);
  // Above about 2,000,000 frames per second (a burst of equal time stamps) the rounding gives 0,
  // a scale that players refuse like an unmeasurable rate.
  return usec != 0 ? usec : static_cast<uint32_t>(1000000.0 / kFallbackFrameRate + 0.5);
}

void AVI_build_header(const AviOutput *out, int64_t movi_end, int64_t file_end, bool has_index,
                      uint8_t header[kHeaderAreaSize]) {
  std::memset(header, 0, kHeaderAreaSize);
  const bool audio = AVI_has_audio_stream(out);
  const int32_t junk_offset = audio ? kJunkOffsetWithAudio : kJunkOffsetVideoOnly;
  const uint32_t usec_per_frame = AVI_microseconds_per_frame(out->frame_rate);
  int32_t block_align = out->audio_channels * ((out->audio_bits + 7) / 8);
  if (block_align == 0) block_align = 1;

  FieldWriter w{header};
  w.fourcc("RIFF");
  w.u32(static_cast<uint32_t>(file_end - 8));
  w.fourcc("AVI ");
  w.fourcc("LIST");
  w.u32(static_cast<uint32_t>(junk_offset - 20));  // hdrl size: 200, or 308 with audio
  w.fourcc("hdrl");

  w.fourcc("avih");
  w.u32(56);
  w.u32(usec_per_frame);                                                     // dwMicroSecPerFrame
  w.u32(10000000);                                                           // dwMaxBytesPerSec
  w.u32(0);                                                                  // dwPaddingGranularity
  w.u32(kAvifWasCaptureFile | (has_index ? kAvifHasIndex : 0));              // dwFlags
  w.u32(static_cast<uint32_t>(out->video_frames));                          // dwTotalFrames
  w.u32(0);                                                                  // dwInitialFrames
  w.u32(out->audio_bytes != 0 ? 2 : 1);                                      // dwStreams
  w.u32(0);                                                                  // dwSuggestedBufferSize
  w.u32(static_cast<uint32_t>(out->width));                                  // dwWidth
  w.u32(static_cast<uint32_t>(out->height));                                 // dwHeight
  w.zeros(16);                                                               // dwReserved[4]

  w.fourcc("LIST");
  w.u32(124);
  w.fourcc("strl");
  w.fourcc("strh");
  w.u32(64);
  w.fourcc("vids");                                                          // fccType
  w.fourcc(out->compressor);                                                 // fccHandler
  w.u32(0);                                                                  // dwFlags
  w.u16(0);                                                                  // wPriority
  w.u16(0);                                                                  // wLanguage
  w.u32(0);                                                                  // dwInitialFrames
  w.u32(usec_per_frame);                                                     // dwScale
  w.u32(1000000);                                                            // dwRate
  w.u32(0);                                                                  // dwStart
  w.u32(static_cast<uint32_t>(out->video_frames));                          // dwLength
  w.u32(0);                                                                  // dwSuggestedBufferSize
  w.u32(0xFFFFFFFFu);                                                        // dwQuality
  w.u32(0);                                                                  // dwSampleSize
  w.zeros(16);                                                               // rcFrame
  w.fourcc("strf");
  w.u32(40);
  w.u32(40);                                                                 // biSize
  w.u32(static_cast<uint32_t>(out->width));                                  // biWidth
  w.u32(static_cast<uint32_t>(out->height));                                 // biHeight
  w.u16(1);                                                                  // biPlanes
  w.u16(24);                                                                 // biBitCount
  w.fourcc(out->compressor);                                                 // biCompression
  w.u32(static_cast<uint32_t>(out->width) * static_cast<uint32_t>(out->height));  // biSizeImage
  w.zeros(16);  // biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant

  if (audio) {
    const uint32_t byte_rate = static_cast<uint32_t>(block_align) * static_cast<uint32_t>(out->audio_rate);
    w.fourcc("LIST");
    w.u32(100);
    w.fourcc("strl");
    w.fourcc("strh");
    w.u32(64);
    w.fourcc("auds");                                                        // fccType
    w.u32(0);                                                                // fccHandler
    w.u32(0);                                                                // dwFlags
    w.u16(0);                                                                // wPriority
    w.u16(0);                                                                // wLanguage
    w.u32(0);                                                                // dwInitialFrames
    w.u32(static_cast<uint32_t>(block_align));                               // dwScale
    w.u32(byte_rate);                                                        // dwRate
    w.u32(0);                                                                // dwStart
    w.u32(static_cast<uint32_t>(out->audio_bytes / block_align));            // dwLength
    w.u32(0);                                                                // dwSuggestedBufferSize
    w.u32(0xFFFFFFFFu);                                                      // dwQuality
    w.u32(static_cast<uint32_t>(block_align));                               // dwSampleSize
    w.zeros(16);                                                             // rcFrame
    w.fourcc("strf");
    w.u32(16);
    w.u16(static_cast<uint16_t>(out->audio_format));                        // wFormatTag
    w.u16(static_cast<uint16_t>(out->audio_channels));                      // nChannels
    w.u32(static_cast<uint32_t>(out->audio_rate));                          // nSamplesPerSec
    w.u32(byte_rate);                                                        // nAvgBytesPerSec
    w.u16(static_cast<uint16_t>(block_align));                               // nBlockAlign
    w.u16(static_cast<uint16_t>(out->audio_bits));                          // wBitsPerSample
  }

  w.fourcc("JUNK");
  w.u32(static_cast<uint32_t>(kJunkEnd - junk_offset));
  // The filler up to kMoviListOffset is already zero.
  w.p = header + kMoviListOffset;
  w.fourcc("LIST");
  w.u32(static_cast<uint32_t>(movi_end - kMoviListTypeOffset));
  w.fourcc("movi");
}

}  // namespace vx::avi
