// Small helpers of the stage tests.
#pragma once

#include <string>

#include "cli/tool.h"

namespace vxstage {

// The message of the Failure f throws, or "" when it throws none.
template <class F>
std::string failure_of(F f) {
  try {
    f();
  } catch (const vxavi::Failure &e) {
    return e.what();
  }
  return "";
}

// The bytes of s in hex, for names of any bytes in messages and in what Python gives back.
inline std::string hex(const std::string &s) {
  static const char *digits = "0123456789abcdef";
  std::string h;
  for (const char c : s) {
    h += digits[static_cast<unsigned char>(c) >> 4];
    h += digits[static_cast<unsigned char>(c) & 15];
  }
  return h;
}

}  // namespace vxstage
