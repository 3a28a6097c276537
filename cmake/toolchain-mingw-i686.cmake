# Cross build of the 32-bit Windows DLL with MinGW-w64; tests run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
find_program(VX_AVI_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_AVI_WINE})
