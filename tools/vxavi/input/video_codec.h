// The camera's video codec as the commands see it: H.264 or H.265, decided from the payloads as
// the recording decides it (H.264 until a payload tells), and the few things that differ
// between the two for the tool: which pictures a file or an export may begin at, how an
// elementary stream is cut into access units, and the names shown.
#pragma once

#include <cstddef>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "tool_surface.h"

namespace vxavi {

// Follows a stream's video payloads until one decides the codec.
struct CodecWatch {
  bool pending = true;
  VideoCodec codec = VideoCodec::kH264;
  void observe(const uint8_t *payload, std::size_t size);
};

// The codec of an elementary stream: the first access units that tell; H.264 when none does.
VideoCodec codec_of_elementary_stream(const uint8_t *data, std::size_t size);

// "H.264" or "H.265".
const char *codec_name(VideoCodec codec);
// ffprobe's codec_name: "h264" or "hevc".
const char *codec_id_name(VideoCodec codec);
// What a random-access picture is called in reports: "IDR" or "IRAP".
const char *random_access_name(VideoCodec codec);
// The parameter sets a key frame needs before a file or an export can begin at it, as reports
// name them: "SPS and PPS" or "VPS, SPS and PPS".
const char *parameter_set_names(VideoCodec codec);

// A picture that a file, a part or an export may begin at: H.264 IDR, H.265 IRAP (IDR, CRA, BLA).
bool is_random_access(VideoCodec codec, const uint8_t *access_unit, std::size_t size);

// The one key-frame rule of every cut, count and clip, the library's (the recording flags these in
// the AVI index): an H.264 IDR picture or an I picture behind a recovery point that decodes at
// once, an H.265 IRAP picture; also a payload without any slice.
inline bool is_key_frame(VideoCodec codec, const uint8_t *payload, std::size_t size) {
  return video_frame_is_key(codec, payload, static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX)));
}

// A key frame that is a picture (it has a slice): what a clip may begin at.
bool is_key_picture(VideoCodec codec, const uint8_t *payload, std::size_t size);

// A key frame whose group may be open: the pictures after it in decoding order that are shown
// before it may refer to the group before (an H.264 recovery-point I picture, an H.265 CRA
// picture). An IDR picture (and an H.265 BLA picture, whose such pictures no decoder shows)
// closes the group before it.
bool opens_group(VideoCodec codec, const uint8_t *payload, std::size_t size);

// The display order count of each picture in decoding order, for both codecs (valid false when
// no slice header could be read).
class DisplayOrder {
 public:
  struct Picture {
    int64_t order = 0;
    bool valid = false;
  };
  Picture next(VideoCodec codec, const uint8_t *access_unit, std::size_t size);

 private:
  PictureOrder h264_;
  hevc::PictureOrder h265_;
};

// The leading pictures of open groups, told picture by picture in decoding order: those behind a
// key frame of an open group (opens_group) in decoding order that show before it. They come right
// after it; the first picture that shows after it ends them. Of those, the ones a decoder that
// begins at the key frame cannot decode refer to the group before: for H.264, which marks none,
// every leading picture; for H.265 the RASL pictures (its RADL pictures refer only to the key
// frame and to each other). A cut at such a key frame (record) gives the leading pictures to the
// file before it; a clip that begins there (export) leaves out those that refer to the group
// before.
class LeadingPictures {
 public:
  struct Picture {
    bool open = false;          // a key frame of an open group
    bool leading = false;       // a leading picture of the last such key frame
    bool needs_before = false;  // a leading picture that refers to the group before it
    // The open key frame again, right behind its own leading pictures, with the same slice
    // bytes: a recording cut there ends one file with it and its leading pictures and begins
    // the next with it again (output/splitting_writer.h). Read across the cut, it is the same
    // picture, never to be shown twice.
    bool repeat = false;
  };
  // The next picture: whether it is a key frame by the key-frame rule, and its display order
  // count (order_valid false: not known; such a picture is neither open nor leading).
  Picture next(VideoCodec codec, bool key, bool order_valid, int64_t order, const uint8_t *payload, std::size_t size);
  // Behind an open key frame, before the first picture that shows after it: leading pictures may
  // still come.
  bool waiting() const { return after_open_key_; }

 private:
  int64_t open_key_order_ = 0;
  bool after_open_key_ = false;
  uint64_t open_key_ = 0;  // the last open key frame's picture_fingerprint
};

// What tells one coded picture from another, whatever parameter sets stand in front of it: a hash
// of its NAL units from the first slice on (0 when it holds none).
uint64_t picture_fingerprint(VideoCodec codec, const uint8_t *payload, std::size_t size);

std::vector<Span> split_access_units(VideoCodec codec, const uint8_t *data, std::size_t size);

}  // namespace vxavi
