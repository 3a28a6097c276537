// What every libav user of the export shares: libav's error codes as failures, and packets that
// free themselves.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>

namespace vxavi {

// libav's text for an error code.
std::string av_error(int err);
// A negative code becomes a Failure "what: reason".
void check_av(int err, const std::string &what);

struct PacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// A new empty packet (a Failure when there is no memory for it).
PacketPtr new_packet();
// A packet holding a copy of size bytes.
PacketPtr packet_of(const uint8_t *data, std::size_t size);

}  // namespace vxavi
