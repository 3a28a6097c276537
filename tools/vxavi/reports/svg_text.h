// Text as the tool's SVG drawings write it: attribute and element text escaped, coordinates with
// two decimals.
#pragma once

#include <cstdio>
#include <string>

namespace vxavi {

inline std::string svg_escaped(const std::string &s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

inline std::string svg_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace vxavi
