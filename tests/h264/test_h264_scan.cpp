// The H.264 scanner: start codes, the RBSP bit reader (emulation prevention, exp-Golomb codes,
// the end of the data), access-unit cutting and the parameter sets in front of the first slice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annexb/rbsp_reader.h"
#include "h264/h264_scan.h"
#include "support/annexb.h"

using namespace vx::h264;
using vx::annexb::RbspReader;
using Bytes = std::vector<uint8_t>;
using vxtest::concat;
using vxtest::nal_unit;

namespace {

// Bytes from a string of '0' and '1' (other characters are ignored), the last byte padded with
// zero bits.
Bytes bits(const std::string &text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

}  // namespace

TEST(NalScanner, FindsEveryStartCodeWithItsFirstByte) {
  // 4-byte, 3-byte, a zero run before a start code, a 00 00 01 whose header byte is missing.
  const Bytes s = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0xCE,
                   0x00, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x11, 0x00, 0x00, 0x01};
  struct Expected {
    size_t start, header;
    int type;
  };
  const Expected expected[] = {{0, 4, 7}, {6, 9, 8}, {12, 16, 5}};
  NalScanner scan(s.data(), s.size());
  size_t i = 0;
  for (NalUnit n; scan.next(n); ++i) {
    ASSERT_LT(i, std::size(expected));
    EXPECT_EQ(n.start, expected[i].start) << i;
    EXPECT_EQ(n.header, expected[i].header) << i;
    EXPECT_EQ(n.type, expected[i].type) << i;
  }
  EXPECT_EQ(i, std::size(expected));
  NalUnit n;
  EXPECT_FALSE(NalScanner(nullptr, 10).next(n));
  EXPECT_FALSE(NalScanner(s.data(), 3).next(n));
}

TEST(NalScanner, StartCodesBehindAnyByteAtAnyDistance) {
  // The scan steps over bytes that cannot end a start code; a start code must be found whatever
  // byte lies before it and wherever it falls.
  for (uint8_t filler : {0x01, 0x02, 0x03, 0x80, 0xFF}) {
    for (size_t k = 1; k <= 7; ++k) {
      Bytes s(k, filler);
      for (uint8_t b : {0x00, 0x00, 0x01, 0x65, 0x88}) s.push_back(b);
      s.insert(s.end(), k, filler);
      for (uint8_t b : {0x00, 0x00, 0x01, 0x41}) s.push_back(b);
      NalScanner scan(s.data(), s.size());
      NalUnit a{}, b{}, c{};
      ASSERT_TRUE(scan.next(a)) << int{filler} << " " << k;
      ASSERT_TRUE(scan.next(b)) << int{filler} << " " << k;
      EXPECT_FALSE(scan.next(c)) << int{filler} << " " << k;
      EXPECT_EQ(a.header, k + 3) << int{filler} << " " << k;
      EXPECT_EQ(a.type, kNalSliceIdr);
      EXPECT_EQ(b.header, 2 * k + 8) << int{filler} << " " << k;
      EXPECT_EQ(b.type, kNalSliceNonIdr);
    }
  }
}

TEST(NalScanner, FirstSliceType) {
  EXPECT_EQ(first_slice_type(nullptr, 0), 0);
  const Bytes aud_idr = concat({nal_unit(9, {0xF0}), nal_unit(7, {1, 2}), nal_unit(5, {0x88})});
  EXPECT_EQ(first_slice_type(aud_idr.data(), aud_idr.size()), kNalSliceIdr);
  EXPECT_TRUE(is_idr_access_unit(aud_idr.data(), aud_idr.size()));
  const Bytes partition = concat({nal_unit(6, {5, 5, 5}, false), nal_unit(2, {0x80}), nal_unit(5, {0x88})});
  EXPECT_EQ(first_slice_type(partition.data(), partition.size()), kNalSlicePartitionA);
  EXPECT_FALSE(is_idr_access_unit(partition.data(), partition.size()));
}

TEST(RbspReader, ExpGolombCodes) {
  struct Case {
    const char *code;
    uint32_t ue;
    int32_t se;
  };
  const Case cases[] = {{"1", 0, 0},           {"010", 1, 1},          {"011", 2, -1},
                        {"00100", 3, 2},       {"00111", 6, -3},       {"0001000", 7, 4},
                        {"000010001", 16, -8}, {"00000000111111111", 510, -255}};
  for (const Case &c : cases) {
    const Bytes b = bits(c.code);
    uint32_t ue = 99;
    RbspReader r(b.data(), b.size());
    ASSERT_TRUE(r.read_ue(ue)) << c.code;
    EXPECT_EQ(ue, c.ue) << c.code;
    int32_t se = 99;
    RbspReader r2(b.data(), b.size());
    ASSERT_TRUE(r2.read_se(se)) << c.code;
    EXPECT_EQ(se, c.se) << c.code;
  }
  // The largest code: 31 zeros, a one, 31 ones.
  const Bytes largest = bits(std::string(31, '0') + "1" + std::string(31, '1'));
  uint32_t v = 0;
  RbspReader big(largest.data(), largest.size());
  ASSERT_TRUE(big.read_ue(v));
  EXPECT_EQ(v, 0xFFFFFFFEu);
  int32_t s = 0;
  RbspReader big_se(largest.data(), largest.size());
  ASSERT_TRUE(big_se.read_se(s));
  EXPECT_EQ(s, -0x7FFFFFFF);
  // 32 leading zeros hold no 32-bit value.
  const Bytes too_long = bits(std::string(32, '0') + "1" + std::string(32, '0'));
  RbspReader bad(too_long.data(), too_long.size());
  EXPECT_FALSE(bad.read_ue(v));
}

TEST(RbspReader, SkipsEmulationPreventionBytes) {
  // 00 00 03 xx carries 00 00 xx; a 03 after a single zero, or after 00 00 03, is data.
  const Bytes b = {0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03};
  const uint8_t expected[] = {0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00};
  RbspReader r(b.data(), b.size());
  for (size_t i = 0; i < std::size(expected); ++i) {
    uint32_t v = 0;
    ASSERT_TRUE(r.read_bits(8, v)) << i;
    EXPECT_EQ(v, expected[i]) << i;
  }
  // The final 03 is an emulation prevention byte with nothing behind it: the data ends.
  uint32_t bit = 0;
  EXPECT_FALSE(r.read_bit(bit));
  EXPECT_EQ(r.position(), b.size());

  // A ue(v) whose leading zeros run through 00 00 03: 16 zeros, then the 03 is skipped and
  // 0x80 gives the one; the 16 value bits follow.
  const Bytes zeros = {0x00, 0x00, 0x03, 0x80, 0x00, 0x01, 0x00};
  uint32_t ue = 0;
  RbspReader z(zeros.data(), zeros.size());
  ASSERT_TRUE(z.read_ue(ue));
  EXPECT_EQ(ue, 0xFFFFu);
}

TEST(RbspReader, ReadsPastTheEndFail) {
  const Bytes b = {0xA5};
  RbspReader r(b.data(), b.size());
  uint32_t v = 7;
  EXPECT_FALSE(r.read_bits(9, v));
  EXPECT_EQ(v, 7u) << "a failed read leaves the value";
  RbspReader r2(b.data(), b.size());
  ASSERT_TRUE(r2.read_bits(8, v));
  EXPECT_EQ(v, 0xA5u);
  EXPECT_FALSE(r2.read_bit(v));
  EXPECT_FALSE(r2.skip_bits(1));
  // A ue(v) cut short in its leading zeros or in its value bits.
  const Bytes cut = bits("00000001 11");
  RbspReader r3(cut.data(), 1);
  EXPECT_FALSE(r3.read_ue(v));
  RbspReader r4(nullptr, 0);
  int32_t s = 0;
  EXPECT_FALSE(r4.read_se(s));
  EXPECT_FALSE(RbspReader(b.data(), 1).read_bits(33, v));
}

TEST(AccessUnits, CutAtDelimitersParameterSetsAndFirstSlices) {
  const Bytes sps = nal_unit(7, {0x42, 0x00}), pps = nal_unit(8, {0xCE}), aud = nal_unit(9, {0xF0});
  const Bytes idr = nal_unit(5, {0x88, 0x84}), p_first = nal_unit(1, {0x9A, 0x02}), p_second = nal_unit(1, {0x40, 0x02}, false);
  struct Case {
    const char *name;
    std::vector<Bytes> units;  // the expected cut
  };
  const Case cases[] = {
      {"delimiters", {concat({aud, sps, pps, idr}), concat({aud, p_first}), concat({aud, p_first})}},
      {"no delimiters", {concat({sps, pps, idr}), p_first, p_first}},
      {"two slices of one picture", {concat({sps, pps, idr}), concat({p_first, p_second}), p_first}},
      {"trailing delimiter stays with the last picture", {concat({aud, idr}), concat({aud, p_first, aud})}},
      {"bytes before the first start code", {concat({Bytes{0x11, 0x22}, sps, idr}), p_first}},
  };
  for (const Case &c : cases) {
    Bytes stream;
    for (const Bytes &u : c.units) stream.insert(stream.end(), u.begin(), u.end());
    const std::vector<Span> got = split_access_units(stream.data(), stream.size());
    ASSERT_EQ(got.size(), c.units.size()) << c.name;
    size_t at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].begin, at) << c.name << " unit " << i;
      at += c.units[i].size();
      EXPECT_EQ(got[i].end, at) << c.name << " unit " << i;
    }
  }
  EXPECT_TRUE(split_access_units(nullptr, 0).empty());
  const Bytes no_picture = concat({sps, pps});
  EXPECT_TRUE(split_access_units(no_picture.data(), no_picture.size()).empty());
}

TEST(ParameterSets, TheSpsAndPpsBeforeTheFirstSlice) {
  const Bytes sps = {0x67, 0x42, 0xc0, 0x28, 0xd9};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  const Bytes aud = {0x00, 0x00, 0x00, 0x01, 0x09, 0xf0};
  Bytes au = aud;
  const size_t sps_at = au.size() + 4;
  au.insert(au.end(), {0x00, 0x00, 0x00, 0x01});
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), {0x00, 0x00, 0x01});  // a 3-byte start code
  const size_t pps_at = au.size();
  au.insert(au.end(), pps.begin(), pps.end());
  au.insert(au.end(), {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84});  // IDR slice
  const ParameterSetSpans found = find_parameter_sets(au.data(), au.size());
  EXPECT_EQ(found.sps.begin, sps_at);
  EXPECT_EQ(found.sps.end, sps_at + sps.size());
  EXPECT_EQ(found.pps.begin, pps_at);
  EXPECT_EQ(found.pps.end, pps_at + pps.size());

  // Parameter sets behind the first slice belong to no picture start and are not looked for;
  // nor are they in a picture without any.
  Bytes late = {0x00, 0x00, 0x01, 0x41, 0x9a, 0x00, 0x00, 0x01};
  late.insert(late.end(), sps.begin(), sps.end());
  const ParameterSetSpans none = find_parameter_sets(late.data(), late.size());
  EXPECT_EQ(none.sps.end, 0u);
  EXPECT_EQ(none.pps.end, 0u);
}
