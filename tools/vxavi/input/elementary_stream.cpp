/*
 * Reads the file whole, picks the codec from its bytes, then splits by that codec; units are
 * offsets into bytes, which must therefore stay unchanged.
 */
#include "input/elementary_stream.h"

#include "cli/tool.h"
#include "input/whole_file.h"

namespace vxavi {

ElementaryStream read_elementary_stream(const std::string &path) {
  ElementaryStream es;
  es.bytes = read_whole_file(path);
  es.codec = codec_of_elementary_stream(es.bytes.data(), es.bytes.size());
  es.units = split_access_units(es.codec, es.bytes.data(), es.bytes.size());
  if (es.units.empty()) throw Failure("'" + path + "' holds no H.264 access units (nor H.265 ones)");
  return es;
}

}  // namespace vxavi
