// Arbitrary bytes through the command-line tool's inspect, as a camera stream and as whatever
// file it takes them for. The stream's facts must agree with each other and with the input
// (every byte a record, junk or an incomplete end; every packet video or audio), and nothing
// may be sized by what the stamps claim: the per-second table has at most an entry per packet.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "reports/inspect.h"

using namespace vxavi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  std::FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (size == 0 || f == nullptr) {
    if (f != nullptr) std::fclose(f);
    return 0;
  }
  const StreamFacts s = read_stream_facts(f);
  std::fclose(f);
  VXFUZZ_CHECK(s.bytes == size);
  VXFUZZ_CHECK(s.junk_bytes + s.trailing_bytes <= size);
  uint64_t junk = 0;
  for (const JunkSpan &j : s.junk) junk += j.length;
  VXFUZZ_CHECK(junk == s.junk_bytes);
  uint64_t audio = 0, by_kind = 0;
  for (const auto &[name, n] : s.audio_kinds) audio += n;
  for (const auto &[kind, n] : s.by_kind) by_kind += n;
  VXFUZZ_CHECK(by_kind == s.packets && s.frames + audio == s.packets);
  VXFUZZ_CHECK(s.times.size() == s.frames && s.empty_frames <= s.frames);
  VXFUZZ_CHECK(s.key_frames.size() == s.key_frame_index.size() && s.key_frames.size() <= s.frames);
  VXFUZZ_CHECK(s.wraps + s.backwards <= s.frames);
  VXFUZZ_CHECK(s.seconds.size() <= s.packets + 1);
  uint64_t second_bytes = 0;
  for (const auto &[second, facts] : s.seconds) {
    VXFUZZ_CHECK(second >= 0);
    second_bytes += facts.bytes;
  }
  VXFUZZ_CHECK(second_bytes + s.junk_bytes + s.trailing_bytes <= size);
  VXFUZZ_CHECK(s.gaps.gaps.size() + s.gaps.discontinuities.size() <= s.frames);
  VXFUZZ_CHECK(s.gaps.missing >= 0 && static_cast<uint64_t>(s.gaps.missing) <= s.frames * uint64_t{kMaxGapSlots});
  for (uint64_t i = 1; i < s.key_frame_index.size(); ++i) VXFUZZ_CHECK(s.key_frame_index[i] > s.key_frame_index[i - 1]);

  // The whole command on the bytes as a file: stream or AVI report, text or JSON.
  const std::string path = vxfuzz::scratch_path("inspect", "in");
  if (std::FILE *o = std::fopen(path.c_str(), "wb")) {
    VXFUZZ_CHECK(std::fwrite(data, 1, size, o) == size);
    std::fclose(o);
    InspectOptions options;
    options.input = path;
    options.json = (size & 1) != 0;
    try {
      run_inspect(options);
    } catch (const Failure &) {
      // "neither a camera stream nor an AVI file" is a fine answer.
    }
    std::remove(path.c_str());
  }
  return 0;
}
