// The entry points of the export module (libvxavi_export.so), which holds everything that needs
// libavformat/libavcodec: the export command, which reports its own failures on standard error
// and returns the exit status, and the live view's muxer that serve uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/tool.h"
#include "output/live_hub.h"

namespace vxavi {

using ExportEntry = int (*)(const ExportOptions *options);
constexpr const char *kExportEntryName = "vxavi_export_main";

// A camera's records as the live view's pieces (muxing/live_fragments.h says how); made in the
// module, used through this interface only.
class LiveMuxer {
 public:
  virtual ~LiveMuxer() = default;
  // One record of the camera's stream, in the order it came.
  virtual void take(const StreamRecord &r) = 0;
  // The stream was interrupted (a reconnect): the next run begins at resume_at on the output
  // clock (90 kHz ticks).
  virtual void interrupt(int64_t resume_at) = 0;
  // The end: the frames held go out.
  virtual void finish() = 0;
  // The camera sends audio (it did lately): the next run carries an audio track.
  virtual void expect_audio() = 0;
  // A recording's muxer: from here on the records are the camera's own (its audio in its own
  // coding), the run going on where the recording's frames ended.
  virtual void camera_records() = 0;
  // The current run's MIME type with its codec (empty before the first).
  virtual std::string mime_type() const = 0;
  // The output clock just past the latest frame.
  virtual int64_t end_time() const = 0;
};
using LivePieceSink = std::function<void(LivePiece &&)>;
// recorded: the audio records are a recording's 16-bit PCM chunks (play.mp4).
using LiveMuxerEntry = LiveMuxer *(*)(LivePieceSink sink, bool recorded);
constexpr const char *kLiveMuxerEntryName = "vxavi_live_muxer_new";

// A module of the tool (file: "libvxavi_export.so"), from beside the tool's build folder
// (../lib/vxavi) or where it is installed; throws Failure naming what when it cannot be loaded.
void *tool_module(const char *file, const char *what);
// The export module, loaded once (from beside the tool's build folder, ../lib/vxavi, or where it
// is installed); throws Failure when it cannot be.
void *export_module();
// A live muxer from the export module; throws Failure when the module cannot be loaded.
std::unique_ptr<LiveMuxer> new_live_muxer(LivePieceSink sink, bool recorded = false);

}  // namespace vxavi
