#include "support/annexb.h"

namespace vxtest {

using std::size_t;

namespace {
// Offsets of the NAL header bytes (the byte after each 00 00 01).
std::vector<size_t> nal_starts(const std::vector<uint8_t> &s) {
  std::vector<size_t> starts;
  for (size_t i = 2; i + 1 < s.size(); ++i)
    if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0) starts.push_back(i + 1);
  return starts;
}
}  // namespace

std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t> &stream) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> cuts;
  for (size_t h : nal_starts(stream)) {
    if ((stream[h] & 0x1F) != 9) continue;
    size_t cut = h - 3;
    if (cut > 0 && stream[cut - 1] == 0) --cut;  // four-byte start code
    cuts.push_back(cut);
  }
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : stream.size();
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

bool is_idr_access_unit(const std::vector<uint8_t> &au) {
  for (size_t h : nal_starts(au)) {
    const int type = au[h] & 0x1F;
    if (type >= 1 && type <= 5) return type == 5;
  }
  return false;
}

}  // namespace vxtest
