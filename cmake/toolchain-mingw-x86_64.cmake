# Cross build of the 64-bit Windows DLL with MinGW-w64; tests run under 64-bit wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
# The 64-bit loader itself (Debian installs it beside the 32-bit one behind the "wine" wrapper).
find_program(VX_AVI_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_AVI_WINE})
