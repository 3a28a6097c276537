// A recording that was not closed (or was damaged) rebuilt as a closed file: its whole chunks, read
// past damage, go through the library's own writer again, with the codec, picture size and key
// flags the recording takes, so that the copy has the index and header a closed recording has.
#pragma once

#include <cstdint>
#include <string>

#include "input/avi_layout.h"
#include "tool_surface.h"

namespace vxavi {

// The library writer's output of the rebuilt file, released (the file finished) on every path, so
// that a failure still leaves a finished file behind for the caller to keep or discard.
class RebuildOutput {
 public:
  explicit RebuildOutput(avi::AviOutput *out) : out_(out) {}
  ~RebuildOutput() {
    if (out_ != nullptr) avi::AVI_release_output(out_);
  }
  RebuildOutput(const RebuildOutput &) = delete;
  RebuildOutput &operator=(const RebuildOutput &) = delete;
  avi::AviOutput *get() const { return out_; }
  // Finishes the file (index, header) at the rate given; the writer's last error tells how it went.
  void finish(double fps) {
    avi::AVI_set_frame_rate(out_, fps);
    avi::AviOutput *finished = out_;
    out_ = nullptr;
    avi::AVI_release_output(finished);
  }

 private:
  avi::AviOutput *out_;
};

// The frame rate of the rebuilt file and why.
struct RebuildRate {
  double fps = 25.0;
  std::string why;
};

// given when above 0 (--fps); else frames over the seconds of the recorded PCM (8000 Hz, 16 bits),
// taken as the nearest whole rate (or 12.5) when it lies within 4% of it (the audio's length
// cannot tell 29.97 from 30); else the rate of the file's header (a checkpoint's, measured from
// the stamps so far); else 25, the recording's own default.
RebuildRate rebuild_rate(double given, uint64_t frames, uint64_t audio_bytes, const AviLayout &layout);

struct Rebuilt {
  uint64_t frames = 0, key_frames = 0, audio_chunks = 0, audio_bytes = 0;
  uint64_t other_chunks = 0;  // whole chunks of another kind, stepped over
  SkipTally damaged;          // bytes looked past to the next whole chunk
  AviStop stop;               // where the reading ended
};

// Writes every whole chunk of the mapped file (size bytes at data; fd for its holes) to out, from
// the end of the header area on. Throws Failure ("writing 'OUTPUT' failed: ...") when the writer
// fails.
Rebuilt rebuild_chunks(const uint8_t *data, uint64_t size, int fd, const AviLayout &layout, avi::AviOutput *out,
                       const std::string &output_name);

// Where the reading stopped, in words: "end of the file", "the index at offset N (the file had been
// finished)", "truncated chunk header at offset N", ...
std::string stop_text(const AviStop &stop, uint64_t file_size);

}  // namespace vxavi
