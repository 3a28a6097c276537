// Failures injected into the calls the library makes to the C library and the system. The test
// program is linked with --wrap for malloc, calloc, realloc, pwritev, writev, ftruncate and close,
// so every such call from the library (and from the tests) passes through a wrapper that fails
// the n-th matching call after arm() (or, for a write, lets only part of it through) and forwards
// every other one to the real function (the sanitizer's allocator under ASan). The writes are
// logged, so that a test can tell what each of them was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfault {

enum class Call { Malloc, Calloc, Realloc, Pwritev, Writev, Ftruncate, Close };

// Fail: the call fails (ENOSPC for a write, EIO for ftruncate and close, ENOMEM for memory).
// Short: a write takes only the first half of its bytes (at least one) and reports that.
enum class Mode { Fail, Short };

// Fails the nth call of kind call from now on (1 = the next one) among those whose byte count is
// size (any size when 0). One injection at a time; it ends with the failure or with disarm().
void arm(Call call, int nth = 1, std::size_t size = 0, Mode mode = Mode::Fail);
void disarm();
// Whether the armed failure has happened.
bool fired();

// One positioned write (pwritev) as the library asked for it.
struct Write {
  int64_t offset;
  std::size_t bytes;
};
// The positioned writes since the last clear_writes(), and the count of other calls that touch
// a file's contents or place (plain writev, ftruncate).
void clear_writes();
std::vector<Write> writes();
int writev_calls();
int ftruncate_calls();

}  // namespace vxfault
