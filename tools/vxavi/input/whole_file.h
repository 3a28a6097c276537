// A file read whole into memory, for the inputs that are taken at once (an elementary stream, a
// voice frame file); their size bounds the memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

// Throws Failure when the file cannot be opened or read.
std::vector<uint8_t> read_whole_file(const std::string &path);

}  // namespace vxavi
