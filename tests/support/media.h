// Test media made by real tools: an H.264 elementary stream from ffmpeg/libx264, and a
// speech-like synthetic voice signal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxtest {

// Writes frames pictures of ffmpeg's testsrc2 at 25 frames per second as H.264 Annex-B (an IDR
// every 25 frames, no B-frames, access unit delimiters) to path. Returns false when ffmpeg fails.
bool make_h264_stream(const std::string &path, int frames, int width = 320, int height = 240);

// The same pictures as H.265 from ffmpeg's libx265 in the given pixel format, with x265's own
// parameters added (keyint=25:bframes=0, interlace=tff, ...; empty: x265's defaults, B-frames
// and open groups of pictures with an IRAP picture at most every 250 frames).
bool make_h265_stream(const std::string &path, int frames, int width, int height, const std::string &pix_fmt = "yuv420p",
                      const std::string &x265_params = "");

// Formant-like resonances on a pitch pulse train with syllable envelopes, unvoiced noise and
// silences, at a moderate level.
std::vector<int16_t> speech_like_signal(size_t count, uint32_t seed);

// key=value lines of ffprobe's default writer; later sections overwrite earlier keys, so callers
// select one stream.
std::map<std::string, std::string> ffprobe_keys(const std::string &text);

// The MD5 column of ffmpeg's framemd5 output, one entry per frame.
std::vector<std::string> framemd5_hashes(const std::string &text);

// The MD5 of every video frame ffmpeg decodes from path, in order, each frame once as it was
// stored (no frame rate conversion). before_input: options for the input ("-ss 2.22", "-f avi");
// after_input: for the output ("-frames:v 5"). ffmpeg's messages from level on ("warning",
// "error") land in *messages. A decode that fails fails the calling test and gives no hashes, so
// that two failures never compare equal.
std::vector<std::string> frame_hashes(const std::string &path, const std::string &before_input = "",
                                      const std::string &after_input = "", std::string *messages = nullptr,
                                      const std::string &level = "warning");

// The display rank of each video packet of a container file, in the file's (decoding) order,
// from the presentation times ffprobe lists.
std::vector<size_t> display_ranks(const std::string &path);

}  // namespace vxtest
