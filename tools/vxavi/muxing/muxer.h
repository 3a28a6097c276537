// The output container and its muxer: MP4 (whole, its index at the front; or fragmented, for
// players that start mid-stream) or Matroska, written to a file the tool makes, to standard
// output, or to a callback (a server's connection). Only the thread that owns it writes.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <string>

#include "output/output_guard.h"

namespace vxavi {

enum class Container { Mp4, FragmentedMp4, Matroska };

// What a piece of bytes handed to a callback is: the container's header (MP4: ftyp and moov),
// the start of a piece a player can begin at (a fragment that opens with a key frame), the start
// of any other fragment, or more.
enum class MuxedBytes { Header, SyncPoint, Boundary, More };
// Takes the muxer's bytes in order; false when they cannot go anywhere (the export fails).
using MuxedSink = std::function<bool(const uint8_t *data, std::size_t size, MuxedBytes kind)>;

struct MuxerOptions {
  Container container = Container::Mp4;
  // Whole MP4: bytes kept for the index at the front, so that the muxer writes it in place at the
  // end (0: the muxer moves the file behind it once it is known).
  int64_t index_room = 0;
  // Each packet leaves at once (Matroska ends its cluster, fragmented MP4 its fragment), for a
  // viewer that waits on it.
  bool flush_each_packet = false;
  // Fragmented MP4: the times stay as given instead of moving to begin at 0, so that the pieces
  // of one live view written by one muxer after another (a reconnected camera) go on along one
  // clock.
  bool keep_times = false;
  bool overwrite = false;  // of an existing file
};

class Muxer {
 public:
  // To path ("-": standard output, flushed after each packet). A file is made by the tool (never
  // through a link) and removed again unless finish() completes.
  Muxer(const std::string &path, const MuxerOptions &options);
  // To a callback; name only for messages.
  Muxer(MuxedSink sink, const std::string &name, const MuxerOptions &options);
  ~Muxer();
  Muxer(const Muxer &) = delete;
  Muxer &operator=(const Muxer &) = delete;

  AVFormatContext *ctx() { return ctx_; }
  bool matroska() const { return container_ == Container::Matroska; }
  bool fragmented() const { return container_ == Container::FragmentedMp4; }
  const std::string &name() const { return name_; }
  bool to_callback() const { return own_io_ != nullptr; }

  AVStream *new_stream();
  // A metadata entry of the file (before write_header).
  void set_metadata(const char *key, const std::string &value);
  void write_header();
  void write(AVPacket *pkt);
  // The trailer; the file is complete (and still where it was made).
  void finish();

 private:
  void allocate(const MuxerOptions &options);
  void release();
  static int write_bytes(void *opaque, uint8_t *data, int size, enum AVIODataMarkerType type, int64_t time);

  AVFormatContext *ctx_ = nullptr;
  Container container_;
  int64_t index_room_;
  bool flush_each_;
  bool created_ = false;
  bool finished_ = false;
  std::string name_;  // for messages: "standard output" for "-"
  std::string path_;  // as given
  CreatedOutput file_;
  MuxedSink sink_;
  AVIOContext *own_io_ = nullptr;  // the callback's context (the muxer's own for files)
};

}  // namespace vxavi
