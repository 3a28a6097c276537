// One AVI file written by the library through the recording exports, exactly as a client feeds
// them: made by the tool (no user's file replaced unasked), opened by the library through a name
// that cannot be swapped, and counted by what reached it as the writer counts its chunks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "output/output_guard.h"
#include "tool_surface.h"
#include "vx_avi/recording.h"

namespace vxavi {

// What reached one file, as its writer counts the chunks.
struct Written {
  uint64_t video_frames = 0;
  uint64_t audio_chunks = 0;
  uint64_t audio_bytes = 0;
  void add(const Written &w) {
    video_frames += w.video_frames;
    audio_chunks += w.audio_chunks;
    audio_bytes += w.audio_bytes;
  }
};

// What the stream carried into one file (or several), from the tool's own reading of the
// packets, and what the writer put there.
struct FileStats {
  uint64_t video_frames = 0;
  uint32_t first_time = 0;
  uint32_t last_time = 0;
  std::map<std::string, uint64_t> audio_packets;  // by kind name
  uint64_t audio_samples = 0;
  Written in_file;  // counted at close

  void add(const StreamRecord &r);
  void add(const FileStats &s);
  // The span between the first and the last frame, as the recording measures it.
  double span_seconds() const {
    return std::fabs(static_cast<double>(static_cast<int32_t>(last_time - first_time))) / 90000.0;
  }
  double fps() const {
    const double span = span_seconds();
    return video_frames > 1 && span > 0 ? static_cast<double>(video_frames - 1) / span : 0.0;
  }
  double audio_seconds() const { return static_cast<double>(audio_samples) / 8000.0; }
};

// The writer's last error as text.
std::string writer_error_text();

class LibraryFile {
 public:
  // Made here (throws Failure: "cannot create 'PATH': REASON", or the output guard's refusals),
  // or in the file made already (a segment's, made by its run).
  LibraryFile(const std::string &path, bool overwrite);
  LibraryFile(const std::string &path, CreatedOutput made);
  // Only reached open on a failure: the file is finished so that it is at least playable.
  ~LibraryFile();
  LibraryFile(const LibraryFile &) = delete;
  LibraryFile &operator=(const LibraryFile &) = delete;

  // Bytes of the stream as they came. Throws Failure, with the system's reason, when the writer
  // reports an error.
  void write(const uint8_t *data, std::size_t n);
  // One whole record, counted in stats() only when the writer's counts show its chunk in the
  // file, whatever the library made of it. Returns whether it did; throws as write does.
  bool write_record(const StreamRecord &r);
  // A record handed on as bytes (write), counted as the stream carried it.
  void count(const StreamRecord &r) { stats_.add(r); }

  // The size the file would have once finished with chunks more chunks of bytes in all (each
  // with its header and pad byte) behind what it holds, as the writer reckons its limit.
  uint64_t size_with(uint64_t bytes, uint64_t chunks) const;
  Written written() const;
  const FileStats &stats() const { return stats_; }
  const std::string &path() const { return path_; }
  const CreatedOutput &created() const { return created_; }

  // Finishes the file (stats() then holds what reached it). finished: the writer closed it
  // without an error; err: the system's reason when it did not (0: none known).
  struct Closed {
    bool finished = true;
    int err = 0;
  };
  Closed close();
  // Throws Failure naming the file when the close went wrong.
  void check(const Closed &c) const;

 private:
  void open();

  std::string path_;
  CreatedOutput created_;
  AviRecording *rec_ = nullptr;
  FileStats stats_;
};

// The movie data a whole record adds: its chunk (header, payload or decoded PCM, pad byte), or
// nothing for a marker.
struct ChunkCost {
  uint64_t bytes = 0;
  uint64_t chunks = 0;
};
ChunkCost cost_of(const StreamRecord &r);

}  // namespace vxavi
