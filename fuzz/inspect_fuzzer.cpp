// Arbitrary bytes through inspect's stages, as a camera stream and, when they start as one, as an
// AVI file. The stream's facts must agree with each other and with the input
// (every byte a record, junk or an incomplete end; every packet video or audio), and nothing
// may be sized by what the stamps claim: the per-second table has at most an entry per packet.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "input/byte_source.h"
#include "reports/inspect_report.h"
#include "reports/stream_facts.h"

using namespace vxavi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0) return 0;
  // The bytes as a file the byte source maps, as it maps a recording.
  const int fd = memfd_create("inspect", MFD_CLOEXEC);
  VXFUZZ_CHECK(fd >= 0);
  VXFUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  StreamFacts s;
  {
    ByteSource in(fd, "in");
    s = read_stream_facts(in);
  }
  close(fd);
  VXFUZZ_CHECK(s.bytes == size);
  VXFUZZ_CHECK(s.junk.bytes + s.trailing_bytes <= size);
  uint64_t junk = 0;
  for (const SkippedSpan &j : s.junk.listed) junk += j.size;
  VXFUZZ_CHECK(junk <= s.junk.bytes && s.junk.listed.size() <= s.junk.spans);
  uint64_t audio = 0, by_kind = 0;
  for (const auto &[name, n] : s.audio_kinds) audio += n;
  for (const auto &[kind, n] : s.by_kind) by_kind += n;
  VXFUZZ_CHECK(by_kind == s.packets && s.frames + audio == s.packets);
  VXFUZZ_CHECK(s.empty_frames <= s.frames);
  VXFUZZ_CHECK(s.key_frames.size() <= s.key_frame_count && s.key_frame_count <= s.frames);
  VXFUZZ_CHECK(s.key_frames.size() <= kListedKeyFrames && s.seconds.size() <= kListedSeconds);
  VXFUZZ_CHECK(s.intervals.size() <= kIntervalKinds);
  VXFUZZ_CHECK(s.gop_count + (s.key_frame_count > 0 ? 1 : 0) == s.key_frame_count);
  VXFUZZ_CHECK(s.wraps + s.backwards <= s.frames);
  VXFUZZ_CHECK(s.seconds.size() <= s.packets + 1);
  uint64_t second_bytes = 0;
  for (const auto &[second, facts] : s.seconds) {
    VXFUZZ_CHECK(second >= 0);
    second_bytes += facts.bytes;
  }
  VXFUZZ_CHECK(second_bytes + s.unlisted_second_bytes + s.junk.bytes + s.trailing_bytes <= size);
  VXFUZZ_CHECK(s.gap_count + s.discontinuity_count <= s.frames);
  VXFUZZ_CHECK(s.gaps.gaps.size() <= s.gap_count && s.gaps.discontinuities.size() <= s.discontinuity_count);
  VXFUZZ_CHECK(s.gaps.missing >= 0 && static_cast<uint64_t>(s.gaps.missing) <= s.frames * uint64_t{kMaxGapSlots});

  // The reports of the bytes: the stream's, and the AVI file's when they start as one.
  const Value stream = stream_report("in", s);
  VXFUZZ_CHECK(!((size & 1) != 0 ? stream.json() : stream.text_report()).empty());
  if (is_avi(avi_start(data, std::min<size_t>(size, kAviStartBytes)))) {
    const AviReport avi = avi_report("in", data, size);
    VXFUZZ_CHECK(!((size & 1) != 0 ? avi.report.json() : avi.report.text_report()).empty());
    VXFUZZ_CHECK(avi.frames <= size / 8);
    VXFUZZ_CHECK(frames_after_checkpoint(avi.layout, avi.frames) <= avi.frames);
  }
  return 0;
}
