// The live view's muxer as the export module hands it out (commands/export_module.h).
extern "C" {
#include <libavutil/log.h>
}

#include "commands/export_module.h"
#include "muxing/live_fragments.h"

extern "C" __attribute__((visibility("default"))) vxavi::LiveMuxer *vxavi_live_muxer_new(vxavi::LivePieceSink sink,
                                                                                              bool recorded) {
  // libav's notes (the AAC encoder's summary of each run) stay out of the server's log.
  av_log_set_level(AV_LOG_ERROR);
  return new vxavi::LiveFragmenter(std::move(sink), recorded);
}
