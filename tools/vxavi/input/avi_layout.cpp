#include "input/avi_layout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vxavi {

namespace {

constexpr uint64_t kHeaderArea = avi::kHeaderAreaSize;

// The longest chunk of each kind a recording writes: a video frame is one packet's payload, and a
// packet fits the reassembly buffer; an audio chunk is one packet's PCM. A larger size is damage.
constexpr uint32_t kLongestVideoChunk = kReassemblyBufferSize - kPacketHeaderSize;
constexpr uint32_t kLongestAudioChunk = kAudioPcmCapacity;

bool is_tag(const uint8_t *t, const char *tag) { return std::memcmp(t, tag, 4) == 0; }
bool is_media_tag(const uint8_t *t) { return is_tag(t, "00db") || is_tag(t, "01wb"); }

bool printable(const uint8_t *t) {
  for (int i = 0; i < 4; ++i)
    if (t[i] < 0x20 || t[i] > 0x7E) return false;
  return true;
}

// Whether a chunk header at offset is one of a recording's chunks with a size it can have, whole
// in the file.
bool recording_chunk_at(const uint8_t *h, uint64_t offset, uint64_t file_size) {
  const uint32_t length = load_le32(h + 4);
  const uint64_t room = file_size - std::min(file_size, offset + 8);
  if (is_tag(h, "00db")) return length <= kLongestVideoChunk && length <= room;
  if (is_tag(h, "01wb")) return length <= kLongestAudioChunk && length <= room;
  return false;
}

void read_header_list(const AviBytes &b, uint64_t begin, uint64_t end, AviLayout &l) {
  for (uint64_t q = begin; q + 8 <= end;) {
    const uint32_t n = b.u32(q + 4);
    if (b.tag(q, "avih")) {
      l.has_main_header = true;
      l.microseconds_per_frame = b.u32(q + 8);
      l.flags = b.u32(q + 8 + 12);
      l.total_frames = b.u32(q + 8 + 16);
      l.streams = b.u32(q + 8 + 24);
      l.width = b.u32(q + 8 + 32);
      l.height = b.u32(q + 8 + 36);
    } else if (b.tag(q, "LIST") && b.tag(q + 8, "strl")) {
      ++l.stream_lists;
      const uint64_t strh = q + 12;
      if (b.tag(strh, "strh") && b.tag(strh + 8, "vids")) l.compressor = b.tag_text(strh + 12);
      if (b.tag(strh, "strh") && b.tag(strh + 8, "auds")) {
        const uint64_t strf = strh + 8 + b.u32(strh + 4);
        if (b.tag(strf, "strf")) {
          AviAudioFormat f;
          f.format_tag = b.u16(strf + 8);
          f.channels = b.u16(strf + 10);
          f.sample_rate = b.u32(strf + 12);
          f.block_align = b.u16(strf + 20);
          f.bits = b.u16(strf + 22);
          l.audio_format = f;
        }
      }
    }
    q += 8 + uint64_t{n} + (n & 1);
  }
}

}  // namespace

bool AviBytes::tag(uint64_t o, const char *t) const { return o <= size && size - o >= 4 && is_tag(data + o, t); }

std::string AviBytes::tag_text(uint64_t o) const {
  return o <= size && size - o >= 4 ? std::string(reinterpret_cast<const char *>(data + o), 4) : std::string();
}

AviStart avi_start(const uint8_t *head, std::size_t n) {
  if (n >= 12 && is_tag(head, "RIFF") && is_tag(head + 8, "AVI ")) return AviStart::kRiff;
  if (!chunk_behind_header_area(head, n)) return AviStart::kNotAvi;
  const bool zero = std::all_of(head, head + kHeaderArea, [](uint8_t x) { return x == 0; });
  return zero ? AviStart::kZero : AviStart::kDamaged;
}

bool chunk_behind_header_area(const uint8_t *head, std::size_t n) {
  if (n < kAviStartBytes) return false;
  const uint8_t *first = head + kHeaderArea;
  return is_media_tag(first) || is_tag(first, "idx1");
}

AviLayout read_avi_layout(const uint8_t *data, uint64_t size) {
  AviLayout l;
  l.file_size = size;
  l.start = avi_start(data, static_cast<std::size_t>(std::min<uint64_t>(size, kAviStartBytes)));
  l.movi_end = size;
  if (l.start != AviStart::kRiff) return l;
  const AviBytes b{data, size};
  for (uint64_t p = 12; p + 8 <= size;) {
    const uint32_t n = b.u32(p + 4);
    if (b.tag(p, "LIST") && b.tag(p + 8, "hdrl")) {
      read_header_list(b, p + 12, std::min<uint64_t>(p + 8 + n, size), l);
    } else if (b.tag(p, "LIST") && b.tag(p + 8, "movi") && !l.has_movie_list) {
      l.has_movie_list = true;
      l.movi_begin = p + 12;
      l.movi_end = std::min<uint64_t>(p + 8 + n, size);
      l.movi_told_end = p + 8 + uint64_t{n} + (n & 1);
    } else if (b.tag(p, "idx1") && l.index_offset == 0) {
      l.index_offset = p;
    }
    if (n > size) break;
    p += 8 + uint64_t{n} + (n & 1);
  }
  return l;
}

AviIndexEntries::AviIndexEntries(const AviBytes &bytes, uint64_t at) : bytes_(bytes), at_(at) {
  present_ = bytes.tag(at, "idx1");
  if (!present_) return;
  told_ = bytes.u32(at + 4) / avi::kIndexEntrySize;
  const uint64_t room = bytes.size - std::min<uint64_t>(bytes.size, at + 8);
  whole_ = std::min<uint64_t>(told_, room / avi::kIndexEntrySize);
}

AviIndexEntry AviIndexEntries::operator[](uint64_t i) const {
  const uint64_t e = at_ + 8 + i * avi::kIndexEntrySize;
  AviIndexEntry entry;
  std::memcpy(entry.tag, bytes_.data + e, 4);
  entry.flags = bytes_.u32(e + 4);
  entry.offset = bytes_.u32(e + 8);
  entry.size = bytes_.u32(e + 12);
  return entry;
}

AviChunkWalk::AviChunkWalk(const uint8_t *data, uint64_t size, const AviLayout &layout, AviDamage damage, int fd)
    : data_(data), size_(size), end_(std::min(size, layout.chunks_end())), damage_(damage), fd_(fd),
      at_(std::min(layout.movi_begin, size)) {}

AviChunkWalk &AviChunkWalk::from_header_area_end() {
  at_ = std::min(kHeaderArea, size_);  // a file shorter than its header area has no chunk
  end_ = size_;
  return *this;
}

bool AviChunkWalk::end_with(AviStop::Kind kind) {
  done_ = true;
  stop_.kind = kind;
  // A file shorter than where its chunks would begin, or a last chunk whose pad byte is missing,
  // leaves the walk past the end: it stopped at the end.
  stop_.offset = std::min(at_, size_);
  if (at_ < size_) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(4, size_ - at_));
    std::memcpy(stop_.tag, data_ + at_, n);
    stop_.printable_tag = n == 4 && printable(data_ + at_);
  }
  return false;
}

uint64_t AviChunkWalk::next_data(uint64_t offset) const {
  if (fd_ < 0) return offset;
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return std::max<uint64_t>(offset, static_cast<uint64_t>(data));
  return errno == ENXIO ? size_ : offset;
}

bool AviChunkWalk::chunk_or_end_at(uint64_t offset) const {
  if (offset >= size_) return true;
  if (size_ - offset < 8) return false;
  const uint8_t *h = data_ + offset;
  return recording_chunk_at(h, offset, size_) || is_tag(h, "idx1");
}

// Where the next chunk of the recording begins after damage at from: the first offset with a
// video or audio chunk header of a plausible size (or "idx1"), or the end of the file. A hole of
// a sparse file holds no chunk and is not read.
uint64_t AviChunkWalk::find_next_chunk(uint64_t from) const {
  constexpr uint64_t kWindow = 1 << 16;
  for (uint64_t at = next_data(from); at + 8 <= size_; at = next_data(at + kWindow)) {
    const uint8_t *w = data_ + at;
    // Every tag looked for begins with '0' or 'i': the bytes between are passed over fast.
    const std::size_t last = static_cast<std::size_t>(std::min<uint64_t>(size_ - at - 7, kWindow));
    auto next_of = [&](int c, std::size_t pos) {
      const void *hit = std::memchr(w + pos, c, last - pos);
      return hit == nullptr ? last : static_cast<std::size_t>(static_cast<const uint8_t *>(hit) - w);
    };
    std::size_t zero = next_of('0', 0), i_byte = next_of('i', 0);
    while (std::min(zero, i_byte) < last) {
      const std::size_t i = std::min(zero, i_byte);
      if (recording_chunk_at(w + i, at + i, size_) || is_tag(w + i, "idx1")) return at + i;
      if (zero == i) zero = next_of('0', i + 1);
      if (i_byte == i) i_byte = next_of('i', i + 1);
    }
  }
  return size_;
}

bool AviChunkWalk::next(AviChunk &chunk) {
  while (!done_) {
    if (at_ >= end_) return end_with(AviStop::kEnd);
    if (end_ - at_ < 8) {
      stop_.partial_header = true;
      return end_with(AviStop::kTruncated);
    }
    const uint8_t *h = data_ + at_;
    if (is_tag(h, "idx1")) return end_with(AviStop::kIndex);
    const uint32_t length = load_le32(h + 4);
    const uint64_t room = end_ - at_ - 8;
    const uint64_t step = 8 + uint64_t{length} + (length & 1);  // the pad byte may be missing at the very end
    bool take = is_media_tag(h) && length <= room;
    switch (damage_) {
      case AviDamage::kStopAtForeign:
        if (!is_media_tag(h)) return end_with(AviStop::kForeign);
        if (!take) return end_with(AviStop::kTruncated);
        break;
      case AviDamage::kStopAtTruncation:
        if (length > room) return end_with(AviStop::kTruncated);
        if (!take) {
          ++foreign_;
          at_ += step;
          continue;
        }
        break;
      case AviDamage::kResync:
        take = recording_chunk_at(h, at_, size_);
        if (!take) {
          if (printable(h) && !is_media_tag(h) && length <= room && chunk_or_end_at(at_ + step)) {
            // A chunk of another kind, whole in the file and followed by a chunk: stepped over.
            ++foreign_;
            at_ += step;
            continue;
          }
          // Damage (bytes that are no chunk, a size no chunk of its kind has, or one past the
          // end): the intact chunks behind it are looked for.
          const uint64_t next = find_next_chunk(at_ + 1);
          if (next >= size_) return end_with(AviStop::kTruncated);
          damaged_.add({at_, next - at_});
          at_ = next;
          continue;
        }
        break;
    }
    chunk.video = is_tag(h, "00db");
    chunk.offset = at_;
    chunk.data = h + 8;
    chunk.size = length;
    chunk.frame = frames_;
    if (chunk.video) {
      ++frames_;
    } else {
      ++audio_chunks_;
      audio_bytes_ += length;
    }
    at_ += step;
    return true;
  }
  return false;
}

uint64_t frames_after_checkpoint(const AviLayout &layout, uint64_t frames) {
  if (layout.closed()) return 0;
  if (layout.start == AviStart::kRiff && layout.has_main_header) return frames - std::min<uint64_t>(frames, layout.total_frames);
  return frames;
}

}  // namespace vxavi
