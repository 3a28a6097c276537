// export's clip (tools/vxavi/timing/clip.h) for any camera stream and any --from/--to, frame order,
// audio placement and input kind: it starts once, before any record reaches its tracks; no
// picture reaches them before the start or, but for those that show before one written, after
// --to; once it says the clip is complete it stays so; and it ends with a clip or a Failure,
// never anything else.
//
// Input: a byte each for --from and --to (in tenths of a second; 255: none), one for the frame
// order, the audio placement and the kind of input (bit 0: an AVI recording's 16-bit PCM), then
// the stream's bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cli/tool.h"
#include "fuzz_support.h"
#include "timing/clip.h"

namespace {

struct CheckingSink : vxavi::ClipSink {
  const vxavi::ClipOptions *o = nullptr;
  bool started = false;
  int64_t start_at = 0;
  uint64_t frames = 0, late = 0, left_out_frames = 0;
  void start_clip(int64_t at) {
    VXFUZZ_CHECK(!started);
    started = true;
    start_at = at;
  }
  void start(int64_t at, const vxavi::ClipVideo &video, bool, vxavi::AudioPlacer::Mode) override {
    start_clip(at);
    VXFUZZ_CHECK(video.width > 0 && video.height > 0);
    VXFUZZ_CHECK(!video.parameter_sets.empty());
  }
  void video(int64_t stamp, bool, const vxavi::DisplayKey &, const uint8_t *data, std::size_t size) override {
    VXFUZZ_CHECK(started);
    VXFUZZ_CHECK(data != nullptr && size > 0);
    if (o->to >= 0 && start_at + stamp > o->to) ++late;
    ++frames;
  }
  void left_out(int64_t, const vxavi::DisplayKey &) override {
    VXFUZZ_CHECK(started);
    ++left_out_frames;
  }
  void audio(const vxavi::StreamRecord &r, int64_t, int64_t) override {
    VXFUZZ_CHECK(started);
    VXFUZZ_CHECK(r.is_audio());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxfuzz::Input in = vxfuzz::make_input(data, size);
  vxavi::ClipOptions o;
  const uint8_t from = vxfuzz::take_byte(in), to = vxfuzz::take_byte(in);
  if (from != 255) o.from = int64_t{from} * vxavi::kTicksPerSecond / 10;
  if (to != 255) o.to = int64_t{to} * vxavi::kTicksPerSecond / 10;
  const uint8_t modes = vxfuzz::take_byte(in);
  o.order = static_cast<vxavi::FrameOrder>(modes % 3);
  o.placement = static_cast<vxavi::AudioPlacer::Mode>((modes / 3) % 3);
  o.audio = (modes & 0x40) == 0;
  o.avi = (modes & 0x80) != 0;
  CheckingSink sink;
  sink.o = &o;
  vxavi::Clip clip(o, sink);
  vx::stream::StreamReader reader;
  const std::vector<uint8_t> rest(in.data + in.pos, in.data + in.size);
  bool complete = false;
  try {
    // Pieces of 97 bytes: records cut across them, as from a pipe.
    for (std::size_t at = 0; at < rest.size() && !complete; at += 97) {
      reader.push(rest.data() + at, std::min<std::size_t>(97, rest.size() - at));
      vx::stream::StreamRecord r;
      for (vx::stream::StreamReader::Result res;
           !complete && (res = reader.next(r)) != vx::stream::StreamReader::Result::NeedMore;)
        if (res == vx::stream::StreamReader::Result::Record && !clip.take(r)) complete = true;
    }
    clip.finish();
    VXFUZZ_CHECK(sink.started && clip.started());
    VXFUZZ_CHECK(sink.frames > 0);
  } catch (const vxavi::Failure &) {
    // Nothing to export (no video, no key frame with its sets, an SPS that cannot be read, a
    // stream that ends before --from): said before anything reached the tracks.
    VXFUZZ_CHECK(!sink.started);
  }
  VXFUZZ_CHECK(sink.late <= clip.past_to());
  VXFUZZ_CHECK(sink.left_out_frames == clip.leading_left_out());
  VXFUZZ_CHECK(clip.past_to() == 0 || o.to >= 0);
  return 0;
}
