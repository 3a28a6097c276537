// Failures injected into the calls the library makes to the C library. The test program is linked
// with --wrap for malloc, calloc, realloc, fwrite, fseek and ftruncate, so every such call from
// the library (and from the tests) passes through a wrapper that fails the n-th matching call
// after arm() and forwards every other one to the real function (the sanitizer's allocator under
// ASan).
#pragma once

#include <cstddef>

namespace vxfault {

enum class Call { Malloc, Calloc, Realloc, Fwrite, Fseek, Ftruncate };

// Fails the nth call of kind call from now on (1 = the next one) among those whose byte count is
// size (any size when 0). One injection at a time; it ends with the failure or with disarm().
void arm(Call call, int nth = 1, std::size_t size = 0);
void disarm();
// Whether the armed failure has happened.
bool fired();

}  // namespace vxfault
