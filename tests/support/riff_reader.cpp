/*
 * Decodes little-endian fields and walks the chunks of an AVI held in memory, then cross-checks
 * what it found. parse_avi stops at the first structural fault and leaves in the result whatever
 * it had collected, so callers look at error before using the lists. The index check takes such a
 * parsed file, and the checkpoint reader runs the same parser on the front part of a file.
 */
#include "support/riff_reader.h"

#include <cctype>
#include <string>

namespace vxtest {

uint16_t le16(const std::vector<uint8_t> &b, size_t o) {
  return static_cast<uint16_t>(b.at(o) | (b.at(o + 1) << 8));
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int; at() throws when the offset is out of range.
uint32_t le32(const std::vector<uint8_t> &b, size_t o) {
  return static_cast<uint32_t>(b.at(o)) | (static_cast<uint32_t>(b.at(o + 1)) << 8) |
         (static_cast<uint32_t>(b.at(o + 2)) << 16) | (static_cast<uint32_t>(b.at(o + 3)) << 24);
}

std::string fourcc(const std::vector<uint8_t> &b, size_t o) {
  // An empty string equals no four-character tag, so callers can compare the result without a
  // length check of their own.
  if (o + 4 > b.size()) return "";
  return std::string(reinterpret_cast<const char *>(b.data() + o), 4);
}

AviFile parse_avi(const std::vector<uint8_t> &bytes) {
  AviFile avi;
  avi.bytes = bytes;
  const size_t n = bytes.size();
  if (n < 12 || fourcc(bytes, 0) != "RIFF" || fourcc(bytes, 8) != "AVI ") {
    avi.error = "no RIFF AVI header";
    return avi;
  }
  if (le32(bytes, 4) + 8 != n) {
    avi.error = "RIFF size " + std::to_string(le32(bytes, 4)) + " does not match file size " + std::to_string(n);
    return avi;
  }
  // Top-level chunks inside RIFF.
  size_t pos = 12;
  bool movi_found = false;
  while (pos + 8 <= n) {
    const std::string tag = fourcc(bytes, pos);
    const uint32_t size = le32(bytes, pos + 4);
    // Odd-sized data is followed by a pad byte that size leaves out: size 5 takes 8 + 5 + 1 = 14
    // bytes.
    const size_t end = pos + 8 + size + (size & 1);
    if (end > n) {
      avi.error = "chunk " + tag + " at " + std::to_string(pos) + " runs past the end";
      return avi;
    }
    // The list type fills the first 4 data bytes, so the inner chunks start at pos + 12; other
    // lists are stepped over whole.
    if (tag == "LIST" && fourcc(bytes, pos + 8) == "movi") {
      movi_found = true;
      size_t p = pos + 12;
      const size_t movi_end = pos + 8 + size;
      while (p + 8 <= movi_end) {
        Chunk c{fourcc(bytes, p), static_cast<uint32_t>(p), le32(bytes, p + 4)};
        const size_t next = p + 8 + c.size + (c.size & 1);
        if (next > movi_end) {
          avi.error = "movi chunk at " + std::to_string(p) + " runs past the list";
          return avi;
        }
        avi.movi.push_back(c);
        p = next;
      }
      if (p != movi_end) {
        avi.error = "movi list has trailing bytes";
        return avi;
      }
    } else if (tag == "idx1") {
      avi.has_idx1 = true;
      // Whole 16-byte entries keep the loop below from reading beyond this chunk.
      if (size % 16 != 0) {
        avi.error = "idx1 size not a multiple of 16";
        return avi;
      }
      for (size_t e = pos + 8; e < pos + 8 + size; e += 16)
        avi.index.push_back({fourcc(bytes, e), le32(bytes, e + 4), le32(bytes, e + 8), le32(bytes, e + 12)});
    }
    pos = end;
  }
  // One to seven bytes can be left here, too few for another chunk header.
  if (pos != n) avi.error = "trailing bytes after the last chunk";
  else if (!movi_found) avi.error = "no movi list";
  return avi;
}

std::string check_index_matches_chunks(const AviFile &avi) {
  // The chunks of the streams the main header declares (dwStreams); a chunk of any other stream
  // number must not be indexed. Without a main header (never written) every chunk counts.
  const bool has_avih = avi.bytes.size() >= 60 && fourcc(avi.bytes, 24) == "avih";
  // Two digits reach 99 at most, so 100 lets every numbered chunk through.
  const uint32_t streams = has_avih ? le32(avi.bytes, 56) : 100;
  std::vector<const Chunk *> declared;
  for (const Chunk &c : avi.movi) {
    const bool numbered = c.tag.size() == 4 && std::isdigit(static_cast<unsigned char>(c.tag[0])) &&
                          std::isdigit(static_cast<unsigned char>(c.tag[1]));
    // With 2 streams, 00db and 01wb count and 02wb does not; a tag without a leading number counts
    // too.
    if (!numbered || static_cast<uint32_t>(std::stoi(c.tag.substr(0, 2))) < streams) declared.push_back(&c);
  }
  if (avi.index.size() != declared.size())
    return "index has " + std::to_string(avi.index.size()) + " entries for " + std::to_string(declared.size()) +
           " chunks of declared streams";
  // Entries and chunks are paired by position, so an index with the right entries in another order
  // fails as well.
  for (size_t i = 0; i < avi.index.size(); ++i) {
    const IndexEntry &e = avi.index[i];
    if (declared[i]->offset != e.offset) return "entry " + std::to_string(i) + " points at no chunk of its place";
    if (declared[i]->tag != e.tag || declared[i]->size != e.size)
      return "entry " + std::to_string(i) + " disagrees with its chunk";
  }
  return "";
}

Checkpoint read_checkpoint(const std::vector<uint8_t> &file) {
  Checkpoint c;
  // This minimum also keeps the fixed header offsets read below, up to 272 + 4, inside the file.
  if (file.size() < 2048) {
    c.error = "shorter than the header area";
    return c;
  }
  const size_t end = size_t{le32(file, 4)} + 8;
  if (end > file.size()) {
    c.error = "the header describes more than the file holds";
    return c;
  }
  // Only the described front is parsed, because bytes may already follow it: a size field of 4088
  // selects the first 4096 bytes.
  const AviFile avi = parse_avi(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end)));
  if (!avi.error.empty()) {
    c.error = avi.error;
    return c;
  }
  // From here on a mismatch does not return, so the counts are filled in anyway and a later
  // message replaces an earlier one.
  if (avi.has_idx1 || (le32(file, 44) & 0x10) != 0) c.error = "an index is claimed";
  c.frames = le32(file, 48);
  uint32_t video = 0;
  for (const Chunk &chunk : avi.movi) {
    if (chunk.tag == "00db") ++video;
    if (chunk.tag == "01wb") c.audio_bytes += chunk.size;
  }
  if (video != c.frames || le32(file, 140) != video) c.error = "frame count " + std::to_string(c.frames);
  const bool audio = fourcc(file, 240) == "auds";
  // The stream length counts units of two bytes, so 320 audio bytes must be declared as 160.
  if (audio && le32(file, 272) != c.audio_bytes / 2) c.error = "audio length";
  if (!audio && c.audio_bytes != 0) c.error = "audio bytes without an audio stream";
  c.chunks = avi.movi.size();
  return c;
}

}  // namespace vxtest
