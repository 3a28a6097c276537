// Marker records through the recording exports: 100,000 of them (then one video packet) fed one
// per AVI_API_Write call, and the same bytes in one call. Held markers must not be walked again
// on every call: the two cost about the same per marker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/stream_writer.h"
#include "vx_avi/recording.h"

namespace {

constexpr int kMarkers = 100000;

std::string output_path() {
  const char *dir = std::getenv("VX_BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vx_marker_bench.avi";
}

void BM_Markers(benchmark::State &state) {
  const bool one_per_call = state.range(0) != 0;
  const std::vector<uint8_t> marker = vx::stream::marker_record(vx::stream::kMarkerCodeC6);
  std::vector<uint8_t> all;
  for (int i = 0; i < kMarkers; ++i) all.insert(all.end(), marker.begin(), marker.end());
  std::vector<uint8_t> frame;
  const std::vector<uint8_t> payload(100, 1);
  vx::stream::append_packet(frame, vx::stream::kPacketKindVideo, 0, 0, payload.data(), payload.size());
  const std::string path = output_path();
  for (auto _ : state) {
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    if (one_per_call) {
      for (int i = 0; i < kMarkers; ++i) AVI_API_Write(rec, all.data() + 19 * i, 19);
    } else {
      AVI_API_Write(rec, all.data(), static_cast<int32_t>(all.size()));
    }
    AVI_API_Write(rec, frame.data(), static_cast<int32_t>(frame.size()));
    AVI_API_Close(rec);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kMarkers);
}
BENCHMARK(BM_Markers)->ArgName("one_per_call")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
