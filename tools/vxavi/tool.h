// Shared pieces of the vxavi commands: the failure type, option records and the command entry
// points that main.cpp wires to the command line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tool_surface.h"

namespace vxavi {

// A runtime failure with the message the user sees (exit status 1).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Little-endian helpers for the tool's own parsing of streams and files.
inline uint32_t le32(const uint8_t *p) { return load_le32(p); }
inline uint16_t le16(const uint8_t *p) { return load_le16(p); }
inline void put_le32(uint8_t *p, uint32_t v) { store_le32(p, v); }

// Prints "vxavi: warning: ..." on standard error.
void warn(const std::string &message);

struct RecordOptions {
  std::string input;   // "-" for standard input
  std::string output;
  std::size_t piece_size = 65536;
  uint64_t split_size = 0;  // 0: one file, the library's own limit applies
  bool quiet = false;       // errors only
  bool overwrite = false;
};
int run_record(const RecordOptions &o);

struct RepairOptions {
  std::string input;
  std::string output;
  double fps = 25.0;
  bool overwrite = false;
};
int run_repair(const RepairOptions &o);

struct MkstreamOptions {
  std::string video;
  std::string audio;        // empty: video only
  std::string audio_codec = "pcma";
  double fps = 25.0;
  uint32_t start_time = 0;  // 90 kHz ticks of the first packet
  std::string output;       // "-" for standard output
  bool overwrite = false;
};
int run_mkstream(const MkstreamOptions &o);

struct VoiceOptions {
  std::string mode;          // encode/decode: a mode name or number; transcode: a selector
  int frame_samples = 0;     // 0: the mode's default
  std::string input;
  std::string output;
  bool overwrite = false;
};
int run_encode(const VoiceOptions &o);
int run_decode(const VoiceOptions &o);
int run_transcode(const VoiceOptions &o);

}  // namespace vxavi
