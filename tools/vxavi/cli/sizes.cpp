/*
 * Splits a byte count into its leading digits and an exactly matching suffix from a table, then
 * multiplies the two.
 */
#include "cli/sizes.h"

namespace vxavi {

namespace {

struct Unit {
  const char *suffix;
  uint64_t bytes;
};

// The empty suffix lets a bare number match with a factor of 1.
constexpr Unit kUnits[] = {
    {"", 1},
    {"K", 1000},        {"k", 1000},        {"M", 1000 * 1000}, {"G", 1000 * 1000 * 1000},
    {"Ki", 1ull << 10}, {"ki", 1ull << 10}, {"Mi", 1ull << 20}, {"Gi", 1ull << 30},
};

}  // namespace

std::optional<uint64_t> parse_byte_count(const std::string &text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 18) return std::nullopt;  // 18 digits stay below 2^63
  const uint64_t value = std::stoull(text.substr(0, digits));
  const std::string suffix = text.substr(digits);
  for (const Unit &u : kUnits) {
    if (suffix != u.suffix) continue;
    // Dividing the limit keeps the product from overflowing: with G, 9223372036 passes and
    // 9223372037 does not.
    if (value > (uint64_t{1} << 63) / u.bytes) return std::nullopt;
    return value * u.bytes;
  }
  return std::nullopt;
}

}  // namespace vxavi
