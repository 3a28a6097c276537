// Byte offsets of the engine fields in the caller's state blocks of the two ADPCM engines, shared
// by each fast engine and its plain reference. Offset 0 of both blocks is the interface's mode
// word. Fields are little-endian.
#pragma once

namespace vx::voice {

// G.726 (108 bytes): every field a signed 32-bit integer.
namespace g726_layout {
constexpr int kOffSampleWidth = 4;
constexpr int kOffB = 8;
constexpr int kOffA1 = 12;
constexpr int kOffA2 = 16;
constexpr int kOffAP = 20;
constexpr int kOffB1 = 24;   // B1 .. B6, 4 bytes each
constexpr int kOffDML = 48;
constexpr int kOffDMS = 52;
constexpr int kOffDQ1 = 56;  // DQ1 .. DQ6, 4 bytes each
constexpr int kOffPK1 = 80;
constexpr int kOffPK2 = 84;
constexpr int kOffSR1 = 88;
constexpr int kOffSR2 = 92;
constexpr int kOffTD = 96;
constexpr int kOffYL = 100;
constexpr int kOffYU = 104;
}  // namespace g726_layout

// Mode 68 (52 bytes): signed 16-bit fields, YL signed 32-bit.
namespace g726alt_layout {
constexpr int kOffSR1 = 2;
constexpr int kOffSR2 = 4;
constexpr int kOffA1 = 6;
constexpr int kOffA2 = 8;
constexpr int kOffB1 = 10;   // B1 ... B6, B1 first
constexpr int kOffDQ6 = 22;  // DQ6 ... DQ1, the oldest first
constexpr int kOffDMS = 34;
constexpr int kOffDML = 36;
constexpr int kOffAP = 38;
constexpr int kOffYU = 40;
constexpr int kOffTD = 42;
constexpr int kOffP1 = 44;
constexpr int kOffP2 = 46;
constexpr int kOffYL = 48;
}  // namespace g726alt_layout

}  // namespace vx::voice
