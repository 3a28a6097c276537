#include <cctype>
#include <cstdio>

#include "cli/tool.h"

namespace vxavi {

void warn(const std::string &message) { std::fprintf(stderr, "vxavi: warning: %s\n", message.c_str()); }

std::string lower_extension(const std::string &path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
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
