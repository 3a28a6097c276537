// The 2048-byte header written over the reserved area when a file is finished.
#include <cmath>
#include <cstring>

#include "avi/avi_output.h"
#include "common/byte_order.h"

namespace vx::avi {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifWasCaptureFile = 0x10000;
constexpr double kFallbackFrameRate = 25.0;

// The "movi" LIST header closes the header area; the chunks follow it.
static_assert(kMoviListTypeOffset == kMoviListOffset + 8);
static_assert(kHeaderAreaSize == kMoviListTypeOffset + 4);

// Writes fields at consecutive offsets, so that each table row below reads as one field. A
// chunk's or list's size is the distance from its begin() to its end(), never a literal.
struct FieldWriter {
  uint8_t *base;
  uint8_t *p;
  void u32(uint32_t v) { store_le32(p, v); p += 4; }
  void u16(uint16_t v) { store_le16(p, v); p += 2; }
  void fourcc(const char *code) { store_fourcc(p, code); p += 4; }
  void zeros(int n) { std::memset(p, 0, static_cast<size_t>(n)); p += n; }
  int32_t offset() const { return static_cast<int32_t>(p - base); }
  // Writes the tag and room for the size; returns where the chunk's data begins.
  int32_t begin(const char *tag) {
    fourcc(tag);
    u32(0);
    return offset();
  }
  void end(int32_t data_begin) {
    store_le32(base + data_begin - 4, static_cast<uint32_t>(offset() - data_begin));
  }
};

}  // namespace

uint32_t AVI_microseconds_per_frame(double frame_rate) {
  if (!std::isfinite(frame_rate) || frame_rate < 0.001) frame_rate = kFallbackFrameRate;
  return static_cast<uint32_t>(1000000.0 / frame_rate + 0.5);
}

void AVI_build_header(const AviOutput *out, int64_t movi_end, int64_t file_end, bool has_index,
                      uint8_t header[kHeaderAreaSize]) {
  std::memset(header, 0, kHeaderAreaSize);
  const bool audio = out->audio_channels != 0 && out->audio_bytes != 0;
  const uint32_t usec_per_frame = AVI_microseconds_per_frame(out->frame_rate);
  int32_t block_align = out->audio_channels * ((out->audio_bits + 7) / 8);
  if (block_align == 0) block_align = 1;

  FieldWriter w{header, header};
  w.fourcc("RIFF");
  w.u32(static_cast<uint32_t>(file_end - 8));
  w.fourcc("AVI ");
  const int32_t hdrl = w.begin("LIST");
  w.fourcc("hdrl");

  const int32_t avih = w.begin("avih");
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
  w.end(avih);

  const int32_t video_strl = w.begin("LIST");
  w.fourcc("strl");
  const int32_t video_strh = w.begin("strh");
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
  w.end(video_strh);
  const int32_t video_strf = w.begin("strf");
  w.u32(40);                                                                 // biSize
  w.u32(static_cast<uint32_t>(out->width));                                  // biWidth
  w.u32(static_cast<uint32_t>(out->height));                                 // biHeight
  w.u16(1);                                                                  // biPlanes
  w.u16(24);                                                                 // biBitCount
  w.fourcc(out->compressor);                                                 // biCompression
  w.u32(static_cast<uint32_t>(out->width) * static_cast<uint32_t>(out->height));  // biSizeImage
  w.zeros(16);  // biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant
  w.end(video_strf);
  w.end(video_strl);

  if (audio) {
    const uint32_t byte_rate = static_cast<uint32_t>(block_align) * static_cast<uint32_t>(out->audio_rate);
    const int32_t audio_strl = w.begin("LIST");
    w.fourcc("strl");
    const int32_t audio_strh = w.begin("strh");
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
    w.end(audio_strh);
    const int32_t audio_strf = w.begin("strf");
    w.u16(static_cast<uint16_t>(out->audio_format));                        // wFormatTag
    w.u16(static_cast<uint16_t>(out->audio_channels));                      // nChannels
    w.u32(static_cast<uint32_t>(out->audio_rate));                          // nSamplesPerSec
    w.u32(byte_rate);                                                        // nAvgBytesPerSec
    w.u16(static_cast<uint16_t>(block_align));                               // nBlockAlign
    w.u16(static_cast<uint16_t>(out->audio_bits));                          // wBitsPerSample
    w.end(audio_strf);
    w.end(audio_strl);
  }
  w.end(hdrl);

  // JUNK fills the rest up to the "movi" LIST; its filler is already zero.
  const int32_t junk = w.begin("JUNK");
  w.p = header + kMoviListOffset;
  w.end(junk);
  w.fourcc("LIST");
  w.u32(static_cast<uint32_t>(movi_end - kMoviListTypeOffset));
  w.fourcc("movi");
}

}  // namespace vx::avi
