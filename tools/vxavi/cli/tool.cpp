#include <cstdio>

#include "cli/tool.h"

namespace vxavi {

void warn(const std::string &message) { std::fprintf(stderr, "vxavi: warning: %s\n", message.c_str()); }

std::string audio_packets_text(const std::map<std::string, uint64_t> &packets) {
  std::string text;
  for (const auto &[name, count] : packets) {
    if (!text.empty()) text += ", ";
    text += name + " (" + std::to_string(count) + " packets)";
  }
  return text;
}

}  // namespace vxavi
