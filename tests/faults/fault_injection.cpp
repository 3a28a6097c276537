/*
 * Makes one chosen C library call fail on demand. The wrappers share one injection record: each
 * asks whether its call is the armed one, and if so sets errno and returns the failure value
 * without reaching the real function. Arming overwrites the whole record, dropping a pending
 * injection.
 */
#include "faults/fault_injection.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vxfault {

namespace {

struct Injection {
  bool armed;
  bool fired;
  Call call;
  int remaining;
  std::size_t size;
};

Injection g_injection{};

bool should_fail(Call call, std::size_t size) {
  Injection &in = g_injection;
  if (!in.armed || in.call != call || (in.size != 0 && in.size != size)) return false;
  // Only matching calls count down: with nth 2 the first goes from 2 to 1 and passes, the second
  // reaches 0 and fails.
  if (--in.remaining > 0) return false;
  in.armed = false;
  in.fired = true;
  return true;
}

}  // namespace

void arm(Call call, int nth, std::size_t size) { g_injection = {true, false, call, nth, size}; }
// Keeps the fired flag, so it can be read after disarming; the next arm() clears it.
void disarm() { g_injection.armed = false; }
bool fired() { return g_injection.fired; }

}  // namespace vxfault

using vxfault::Call;

extern "C" {

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
size_t __real_fwrite(const void *p, size_t size, size_t count, FILE *f);
int __real_fseek(FILE *f, long offset, int whence);
int __real_ftruncate(int fd, off_t length);

void *__wrap_malloc(size_t size) {
  if (vxfault::should_fail(Call::Malloc, size)) return errno = ENOMEM, nullptr;
  return __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size) {
  if (vxfault::should_fail(Call::Calloc, count * size)) return errno = ENOMEM, nullptr;
  return __real_calloc(count, size);
}

void *__wrap_realloc(void *p, size_t size) {
  if (vxfault::should_fail(Call::Realloc, size)) return errno = ENOMEM, nullptr;
  return __real_realloc(p, size);
}

// A full disk: nothing of the data is written.
size_t __wrap_fwrite(const void *p, size_t size, size_t count, FILE *f) {
  if (vxfault::should_fail(Call::Fwrite, size * count)) return errno = ENOSPC, 0;
  return __real_fwrite(p, size, count, f);
}

int __wrap_fseek(FILE *f, long offset, int whence) {
  // A seek has no byte count and passes 0, so an injection armed with a nonzero size never matches
  // it.
  if (vxfault::should_fail(Call::Fseek, 0)) return errno = EIO, -1;
  return __real_fseek(f, offset, whence);
}

int __wrap_ftruncate(int fd, off_t length) {
  if (vxfault::should_fail(Call::Ftruncate, 0)) return errno = EIO, -1;
  return __real_ftruncate(fd, length);
}

}  // extern "C"
