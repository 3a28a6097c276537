// Room for the MP4 index at the front of the file, from a first look at a stream file: so that
// the muxer writes the index in place at the end instead of moving the whole file behind it.
#pragma once

#include <cstdint>

#include "input/record_source.h"

namespace vxavi {

// 40 bytes per sample cover every table a sample can add (size, time, key, chunk offset and map
// entries); audio is counted as export places it, its silence bounded per packet. 0 (the muxer
// moves the index to the front at the end) when that room would pass the stream's own size.
// records: the whole stream, read here to its end.
int64_t index_room(RecordSource &records, uint64_t stream_size);

}  // namespace vxavi
