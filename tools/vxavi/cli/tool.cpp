/*
 * Formats warnings and summary text and extracts file extensions; the skip report goes through the
 * same warning printer to standard error.
 */
#include <cctype>
#include <cstdio>

#include "cli/tool.h"

namespace vxavi {

void warn(const std::string &message) { std::fprintf(stderr, "vxavi: warning: %s\n", message.c_str()); }

std::string lower_extension(const std::string &path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/clip" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  // The cast matters for bytes above 127, as tolower is undefined for negative values other than
  // EOF.
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void warn_skipped(const SkipTally &skipped) {
  constexpr std::size_t kShown = 5;
  for (std::size_t i = 0; i < skipped.listed.size() && i < kShown; ++i)
    warn("skipped " + std::to_string(skipped.listed[i].size) + " bytes that are not camera records at offset " +
         std::to_string(skipped.listed[i].offset));
  // With five spans or fewer, no total is printed.
  if (skipped.spans > kShown)
    warn("skipped " + std::to_string(skipped.bytes) + " bytes in " + std::to_string(skipped.spans) +
         " places in all that are not camera records");
}

std::string audio_packets_text(const std::map<std::string, uint64_t> &packets) {
  std::string text;
  for (const auto &[name, count] : packets) {
    if (!text.empty()) text += ", ";
    text += name + " (" + std::to_string(count) + " packets)";
  }
  return text;
}

}  // namespace vxavi
