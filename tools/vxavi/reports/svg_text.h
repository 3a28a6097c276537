// Text as the tool's SVG drawings write it: attribute and element text escaped, coordinates with
// two decimals.
#pragma once

#include <cstdio>
#include <string>

#include "reports/report.h"

namespace vxavi {

// XML holds UTF-8 and no control characters but tab and line ends: a byte that begins no UTF-8
// sequence (a name in Latin-1) or such a character shows as U+FFFD, so that the drawing opens.
inline std::string svg_escaped(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const std::size_t n = utf8_length(s, i);
    if (n == 0 || (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')) out += "\xEF\xBF\xBD";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out.append(s, i, n);
    i += n == 0 ? 1 : n;
  }
  return out;
}

inline std::string svg_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace vxavi
