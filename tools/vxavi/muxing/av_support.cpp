/*
 * Turns libav's negative codes into Failure exceptions and makes packets owned by a PacketPtr, so
 * that they are freed when something throws.
 */
#include "muxing/av_support.h"

extern "C" {
#include <libavutil/error.h>
}

#include <climits>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

std::string av_error(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

void check_av(int err, const std::string &what) {
  if (err < 0) throw Failure(what + ": " + av_error(err));
}

PacketPtr new_packet() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw Failure("out of memory");
  return p;
}

PacketPtr packet_of(const uint8_t *data, std::size_t size) {
  // av_new_packet takes an int and adds padding to it, so the size is checked before it is
  // narrowed.
  if (size > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) throw Failure("a frame too large to export");
  PacketPtr pkt = new_packet();
  check_av(av_new_packet(pkt.get(), static_cast<int>(size)), "out of memory");
  if (size > 0) std::memcpy(pkt->data, data, size);
  return pkt;
}

}  // namespace vxavi
