// Byte counts as the user writes them: a number with an optional unit, K/M/G decimal (1000,
// 1000^2, 1000^3) or Ki/Mi/Gi binary (1024, 1024^2, 1024^3).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vxavi {

// The units in words, for --help texts.
inline constexpr const char *kSizeUnitsHelp = "K = 1000, M = 1000000, G = 1000000000; Ki = 1024, Mi = 1048576, Gi = 1073741824";

// The byte count TEXT names ("64Ki", "1.5M" is not accepted: whole numbers only), or nothing when
// it is no byte count or passes 2^63.
std::optional<uint64_t> parse_byte_count(const std::string &text);

}  // namespace vxavi
