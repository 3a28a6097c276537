/*
 * Keeps the tables that tie codec modes and transcoder selectors to their names, and looks entries
 * up in them for the command line. Both lookups share one search, and its error message lists the
 * very table that was searched, so a new entry shows up in the choices by itself. Status codes
 * become text that carries the raw number too. The file writer at the end stands apart from the
 * tables and sends a finished buffer to a new file or to standard output.
 */
#include "output/voice_modes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/tool.h"
#include "output/output_guard.h"
#include "vx_avi/voice.h"

namespace vxavi {

// The table is built at the first call and lives until the program ends, so references to its
// entries can be kept by callers.
const std::vector<ModeInfo> &codec_modes() {
  // 160 samples (20 ms) make frames that every decoder takes whole; IMA blocks carry their
  // first sample in the header, so 161 fill a frame exactly.
  static const std::vector<ModeInfo> modes = {
      {VOICE_MODE_PCMA, "pcma", "G.711 A-law", 160},
      {VOICE_MODE_PCMU, "pcmu", "G.711 mu-law", 160},
      {VOICE_MODE_DVI4, "dvi4", "DVI4 ADPCM with block header", 160},
      {VOICE_MODE_G726_16, "g726-16", "G.726 16 kbit/s", 160},
      {VOICE_MODE_G726_24, "g726-24", "G.726 24 kbit/s", 160},
      {VOICE_MODE_G726_32, "g726-32", "G.726 32 kbit/s", 160},
      {VOICE_MODE_G726_40, "g726-40", "G.726 40 kbit/s", 160},
      {VOICE_MODE_IMA, "ima", "IMA ADPCM block", 161},
      {VOICE_MODE_G726_16_MSB, "g726-16-msb", "G.726 16 kbit/s, codes most significant bit first", 160},
      {VOICE_MODE_G726_24_MSB, "g726-24-msb", "G.726 24 kbit/s, codes most significant bit first", 160},
      {VOICE_MODE_G726_32_MSB, "g726-32-msb", "G.726 32 kbit/s, codes most significant bit first", 160},
      {VOICE_MODE_G726_40_MSB, "g726-40-msb", "G.726 40 kbit/s, codes most significant bit first", 160},
      {VOICE_MODE_PCMA_ALT, "pcma-alt", "G.711 A-law, codes of each word exchanged", 160},
      {VOICE_MODE_PCMU_ALT, "pcmu-alt", "G.711 mu-law, codes of each word exchanged", 160},
      {VOICE_MODE_DVI4_ALT, "dvi4-alt", "DVI4 ADPCM codes without block header", 160},
      {VOICE_MODE_G726_16_ALT, "g726-16-alt", "alternative 16 kbit/s ADPCM", 160},
  };
  return modes;
}

// The frame size is 0 here because a selector works on frames that already exist; transcode_voice
// reads just the number and the name.
const std::vector<ModeInfo> &transcode_selectors() {
  static const std::vector<ModeInfo> selectors = {
      {VOICE_TRANSCODE_PCMA, "pcma", "pcma-alt frames to pcma", 0},
      {VOICE_TRANSCODE_PCMU, "pcmu", "pcmu-alt frames to pcmu", 0},
      {VOICE_TRANSCODE_DVI4, "dvi4", "dvi4-alt frames to dvi4", 0},
      {VOICE_TRANSCODE_G726_16, "g726-16", "g726-16-alt frames to g726-16", 0},
  };
  return selectors;
}

namespace {

// The match is exact: names are case-sensitive, and a number must be written as std::to_string
// prints it, so "08" does not find mode 8. The result points into the table, which must therefore
// outlive it.
const ModeInfo &find_in(const std::vector<ModeInfo> &table, const std::string &text, const char *what) {
  for (const ModeInfo &m : table) {
    if (text == m.name || text == std::to_string(m.number)) return m;
  }
  throw Failure("unknown " + std::string(what) + " '" + text + "'; choose one of: " + mode_list(table));
}

}  // namespace

const ModeInfo &find_mode(const std::string &text) { return find_in(codec_modes(), text, "mode"); }
const ModeInfo &find_selector(const std::string &text) { return find_in(transcode_selectors(), text, "selector"); }

// The separator goes before each entry but the first, so an empty table gives an empty string.
std::string mode_list(const std::vector<ModeInfo> &table) {
  std::string list;
  for (const ModeInfo &m : table) {
    if (!list.empty()) list += ", ";
    list += std::string(m.name) + " (" + std::to_string(m.number) + ")";
  }
  return list;
}

std::string voice_status_text(uint32_t status) {
  // Stays in place for a code the switch does not know; the hexadecimal value added below still
  // identifies it.
  const char *text = "unknown status";
  switch (status) {
    case VOICE_OK: text = "no error"; break;
    case VOICE_ERR_ENC_MODE: text = "encoder mode not supported"; break;
    case VOICE_ERR_ENC_SAMPLE_COUNT: text = "sample count not 1 to 481"; break;
    case VOICE_ERR_DEC_MODE: text = "decoder mode not supported"; break;
    case VOICE_ERR_DEC_FRAME_LENGTH: text = "frame length not accepted by the mode's decoder"; break;
    case VOICE_ERR_DEC_FRAME_TYPE: text = "frame header is not a voice frame"; break;
    case VOICE_ERR_NULL_STATE: text = "no state block"; break;
    case VOICE_ERR_NULL_INPUT: text = "no input"; break;
    case VOICE_ERR_NULL_OUTPUT: text = "no output"; break;
    case VOICE_ERR_TRANSCODE_NULL_STATE: text = "no transcoder block"; break;
    case VOICE_ERR_TRANSCODE_KIND: text = "transcoder selector not supported"; break;
    default: break;
  }
  // "0x", eight digits and the closing zero take 11 bytes, so the text fits.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  return std::string(text) + " (" + code + ")";
}

void write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes, bool overwrite) {
  CreatedOutput created;
  // The output is claimed before anything is opened, and the bytes go to the path that
  // create_output hands back, while messages name the path the user gave. Standard output skips
  // this step.
  if (path != "-") created = create_output(path, overwrite);
  std::FILE *f = path == "-" ? stdout : std::fopen(created.open_path.c_str(), "wb");
  if (f == nullptr) throw Failure("cannot create '" + path + "': " + std::strerror(errno));
  // The flush brings out errors that buffering would hide until later. An empty buffer counts as
  // written, since 0 bytes were asked for and 0 were taken.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  // The file is closed even when the write failed, so the handle does not leak. Standard output
  // stays open for the rest of the program.
  const bool closed = f == stdout || std::fclose(f) == 0;
  if (!ok || !closed) throw Failure("cannot write '" + path + "'");
}

}  // namespace vxavi
