/*
 * Finds out whether video is H.264 or H.265 and sends each question about a picture to the
 * functions for that codec, so callers need only carry the codec value. The plain functions judge
 * one payload by itself, while LeadingPictures and DisplayOrder remember earlier pictures and must
 * be given them in stream order.
 */
#include "input/video_codec.h"

#include <algorithm>
#include <cstdint>

namespace vxavi {

namespace {

// An elementary stream is judged by its start, where its first access unit's parameter sets
// and first slice stand; a camera payload (at most the reassembly buffer) is judged whole, as
// the recording judges it.
constexpr std::size_t kStreamStartBytes = 1 << 20;

}  // namespace

// The first payload that settles the codec ends the watch; later ones are not looked at.
void CodecWatch::observe(const uint8_t *payload, std::size_t size) {
  const auto length = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
  if (pending && video_codec_of(payload, length, &codec)) pending = false;
}

VideoCodec codec_of_elementary_stream(const uint8_t *data, std::size_t size) {
  CodecWatch watch;
  // When the start does not settle it, the result is the codec the watch began with.
  watch.observe(data, std::min(size, kStreamStartBytes));
  return watch.codec;
}

const char *codec_name(VideoCodec codec) { return codec == VideoCodec::kH265 ? "H.265" : "H.264"; }
const char *codec_id_name(VideoCodec codec) { return codec == VideoCodec::kH265 ? "hevc" : "h264"; }
const char *random_access_name(VideoCodec codec) { return codec == VideoCodec::kH265 ? "IRAP" : "IDR"; }
const char *parameter_set_names(VideoCodec codec) {
  return codec == VideoCodec::kH265 ? "VPS, SPS and PPS" : "SPS and PPS";
}

bool is_random_access(VideoCodec codec, const uint8_t *access_unit, std::size_t size) {
  return codec == VideoCodec::kH265 ? hevc::is_irap_access_unit(access_unit, size) : is_idr_access_unit(access_unit, size);
}

bool opens_group(VideoCodec codec, const uint8_t *payload, std::size_t size) {
  // For H.265 a CRA picture; for H.264 a key frame whose first slice is not an IDR one.
  if (codec == VideoCodec::kH265) return hevc::first_slice_type(payload, size) == hevc::kNalCra;
  return is_key_frame(codec, payload, size) && first_slice_type(payload, size) == kNalSliceNonIdr;
}

bool is_key_picture(VideoCodec codec, const uint8_t *payload, std::size_t size) {
  if (codec == VideoCodec::kH265) return hevc::is_irap_access_unit(payload, size);
  // A payload without a slice, such as parameter sets alone, is no picture.
  return first_slice_type(payload, size) != 0 && is_key_frame(codec, payload, size);
}

LeadingPictures::Picture LeadingPictures::next(VideoCodec codec, bool key, bool order_valid, int64_t order,
                                               const uint8_t *payload, std::size_t size) {
  Picture p;
  if (key) {
    p.open = order_valid && opens_group(codec, payload, size);
    if (p.open) {
      const uint64_t fingerprint = picture_fingerprint(codec, payload, size);
      // Compared before open_key_ is overwritten. A fingerprint of 0 means no slice was found and
      // never counts as a repeat.
      p.repeat = after_open_key_ && fingerprint != 0 && fingerprint == open_key_;
      open_key_ = fingerprint;
    }
    after_open_key_ = p.open;
    open_key_order_ = order;
  } else if (after_open_key_) {
    // The first picture not ordered before the key ends the run: after a key of order 8, pictures
    // 5 and 6 lead, 12 ends it, and a later 7 no longer leads.
    p.leading = order_valid && order < open_key_order_;
    after_open_key_ = p.leading;
    if (p.leading) p.needs_before = codec == VideoCodec::kH264 || hevc::is_rasl_type(hevc::first_slice_type(payload, size));
  }
  return p;
}

uint64_t picture_fingerprint(VideoCodec codec, const uint8_t *payload, std::size_t size) {
  NalScanner scan(payload, size, codec);
  for (NalUnit nal; scan.next(nal);) {
    if (!(codec == VideoCodec::kH265 ? hevc::is_slice_type(nal.type) : is_slice_type(nal.type))) continue;
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    // Hashes from the first slice to the payload's end, so differing parameter sets before it do
    // not matter.
    for (std::size_t i = nal.header; i < size; ++i) h = (h ^ payload[i]) * 1099511628211ull;
    return h == 0 ? 1 : h;
  }
  return 0;
}

DisplayOrder::Picture DisplayOrder::next(VideoCodec codec, const uint8_t *access_unit, std::size_t size) {
  if (codec == VideoCodec::kH265) {
    const hevc::PictureOrder::Picture p = h265_.next(access_unit, size);
    return {p.order, p.valid};
  }
  const PictureOrder::Picture p = h264_.next(access_unit, size);
  return {p.order, p.valid};
}

std::vector<Span> split_access_units(VideoCodec codec, const uint8_t *data, std::size_t size) {
  return codec == VideoCodec::kH265 ? hevc::split_access_units(data, size) : vxavi::split_access_units(data, size);
}

}  // namespace vxavi
