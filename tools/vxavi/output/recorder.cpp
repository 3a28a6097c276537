/*
 * Reads back what the writer counted, turns its shared last error into a Failure, and reckons
 * chunk sizes and part names for the recorder's choice of when to start a new file.
 */
#include "output/recorder.h"

#include <cstring>
#include <filesystem>

namespace vxavi {

// Index entries that are not video count as audio: 120 entries with 100 frames give 20 audio
// chunks.
Written written_to(const AviRecording *rec) {
  const avi::AviOutput *out = recording_output(rec);
  return {static_cast<uint64_t>(out->video_frames), static_cast<uint64_t>(out->index_count - out->video_frames),
          static_cast<uint64_t>(out->audio_bytes)};
}


std::string writer_error_text() { return avi::AVI_error_text(avi::AVI_last_error); }

std::string writer_failure_text(const std::string &path, int err) {
  return "writing '" + path + "' failed: " + writer_error_text() + (err != 0 ? std::string(": ") + std::strerror(err) : "");
}

void check_writer(const std::string &path, int err) {
  if (avi::AVI_last_error != avi::AVI_ERR_NONE) throw Failure(writer_failure_text(path, err));
}


ChunkCost cost_of(const StreamRecord &r) {
  if (r.is_marker) return {};
  // Audio counts two bytes per sample, not its payload length: 160 samples make 320 bytes, 328
  // with the chunk header.
  const uint64_t length =
      r.is_video() ? r.payload_length : 2 * static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
  return {8 + length + (length & 1), 1};
}

std::string numbered_path(const std::string &first, std::size_t n) {
  namespace fs = std::filesystem;
  const fs::path p(first);
  std::string ext = p.extension().string();
  // Without an extension, "rec" and 7 give "rec-007.avi"; from 1000 on the number just grows
  // wider.
  if (ext.empty()) ext = ".avi";
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03zu", n);
  return (p.parent_path() / (p.stem().string() + suffix + ext)).string();
}

}  // namespace vxavi
