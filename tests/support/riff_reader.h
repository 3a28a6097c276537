// A small RIFF/AVI reader of the tests' own, independent of the writer's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

uint16_t le16(const std::vector<uint8_t> &bytes, size_t offset);
uint32_t le32(const std::vector<uint8_t> &bytes, size_t offset);
std::string fourcc(const std::vector<uint8_t> &bytes, size_t offset);

struct Chunk {
  std::string tag;
  uint32_t offset;  // of the tag
  uint32_t size;    // data length without the pad byte
};

struct IndexEntry {
  std::string tag;
  uint32_t flags;
  uint32_t offset;
  uint32_t size;
};

struct AviFile {
  std::vector<uint8_t> bytes;
  std::vector<Chunk> movi;        // chunks inside the "movi" list, in file order
  std::vector<IndexEntry> index;  // "idx1" entries
  bool has_idx1 = false;
  std::string error;              // empty when the file parsed as a well-formed AVI
};

// Parses the RIFF structure: RIFF/AVI header, the fixed-size hdrl, the movi list walked chunk by
// chunk, and idx1. Any inconsistency is reported in error.
AviFile parse_avi(const std::vector<uint8_t> &bytes);

// Checks that every idx1 entry names a movi chunk at its offset with the same tag and size;
// returns an empty string or a description of the first mismatch.
std::string check_index_matches_chunks(const AviFile &avi);

// What the header at the front of a file that is still being written says, checked against the
// bytes it describes: those up to its "RIFF" end must parse as an AVI file without "idx1" (nor
// the flag that claims one) whose frame count and audio length are those of its chunks. error
// is empty when they are.
struct Checkpoint {
  std::string error;
  uint32_t frames = 0;
  uint32_t audio_bytes = 0;
  size_t chunks = 0;
};
Checkpoint read_checkpoint(const std::vector<uint8_t> &file);

}  // namespace vxtest
