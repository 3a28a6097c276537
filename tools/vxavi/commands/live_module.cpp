// The live view's muxer as the export module hands it out (commands/export_module.h).
#include "commands/export_module.h"
#include "muxing/live_fragments.h"

extern "C" __attribute__((visibility("default"))) vxavi::LiveMuxer *vxavi_live_muxer_new(vxavi::LivePieceSink sink) {
  return new vxavi::LiveFragmenter(std::move(sink));
}
