// Bit reading over the payload of an H.264 or H.265 NAL unit (its RBSP): the emulation
// prevention byte 03 of every 00 00 03 is skipped, reads past the end fail instead of inventing
// bits, and the exp-Golomb codes ue(v) and se(v) of the headers are read as they are coded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::annexb {

class RbspReader {
 public:
  // data: the bytes behind the NAL header, still with their emulation prevention bytes.
  RbspReader(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  // One bit into bit; false at the end of the data.
  bool read_bit(uint32_t &bit) {
    if (bits_left_ == 0 && !load_byte()) return false;
    --bits_left_;
    bit = (byte_ >> bits_left_) & 1u;
    return true;
  }

  // count bits (0 to 32), most significant first; false (value unchanged) when fewer remain.
  bool read_bits(int count, uint32_t &value) {
    if (count < 0 || count > 32) return false;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t bit = 0;
      if (!read_bit(bit)) return false;
      v = (v << 1) | bit;
    }
    value = v;
    return true;
  }

  bool skip_bits(std::size_t count) {
    uint32_t bit = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (!read_bit(bit)) return false;
    return true;
  }

  // ue(v): leading zeros, a one, as many bits again. False at the end of the data and for codes
  // of 32 or more leading zeros, which no syntax element uses and no 32-bit value holds.
  bool read_ue(uint32_t &value) {
    int zeros = 0;
    for (;;) {
      uint32_t bit = 0;
      if (!read_bit(bit)) return false;
      if (bit != 0) break;
      if (++zeros > 31) return false;
    }
    uint32_t rest = 0;
    if (!read_bits(zeros, rest)) return false;
    value = ((uint32_t{1} << zeros) - 1) + rest;
    return true;
  }

  // se(v): ue(v) k mapped to +1, -1, +2, -2, ... for k = 1, 2, 3, 4, ...
  bool read_se(int32_t &value) {
    uint32_t k = 0;
    if (!read_ue(k)) return false;
    const auto magnitude = static_cast<int32_t>((k >> 1) + (k & 1));
    value = (k & 1) != 0 ? magnitude : -magnitude;
    return true;
  }

  // Bytes of data consumed so far, emulation prevention bytes included.
  std::size_t position() const { return pos_; }

 private:
  bool load_byte() {
    if (pos_ < size_ && zeros_ >= 2 && data_[pos_] == 0x03) {
      ++pos_;  // emulation prevention
      zeros_ = 0;
    }
    if (pos_ >= size_) return false;
    byte_ = data_[pos_++];
    zeros_ = byte_ == 0 ? zeros_ + 1 : 0;
    bits_left_ = 8;
    return true;
  }

  const uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int zeros_ = 0;  // zero bytes just before pos_
  uint32_t byte_ = 0;
  int bits_left_ = 0;
};

}  // namespace vx::annexb
