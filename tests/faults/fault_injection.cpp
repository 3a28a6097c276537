#include "faults/fault_injection.h"

#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace vxfault {

namespace {

struct Injection {
  bool armed;
  bool fired;
  Call call;
  int remaining;
  std::size_t size;
  Mode mode;
};

Injection g_injection{};

// A fixed log, so that logging allocates nothing (and meets no injected allocation failure).
constexpr std::size_t kLogSize = 1 << 16;
Write g_writes[kLogSize];
std::size_t g_write_count = 0;
int g_writev_calls = 0;
int g_ftruncate_calls = 0;

}  // namespace

// Whether this call is the one to fail, and how.
bool should_fail(Call call, std::size_t size, Mode *mode = nullptr) {
  Injection &in = g_injection;
  if (!in.armed || in.call != call || (in.size != 0 && in.size != size)) return false;
  if (--in.remaining > 0) return false;
  in.armed = false;
  in.fired = true;
  if (mode != nullptr) *mode = in.mode;
  return true;
}

void arm(Call call, int nth, std::size_t size, Mode mode) { g_injection = {true, false, call, nth, size, mode}; }
void disarm() { g_injection.armed = false; }
bool fired() { return g_injection.fired; }

void clear_writes() {
  g_write_count = 0;
  g_writev_calls = 0;
  g_ftruncate_calls = 0;
}
std::vector<Write> writes() { return std::vector<Write>(g_writes, g_writes + std::min(g_write_count, kLogSize)); }
int writev_calls() { return g_writev_calls; }
int ftruncate_calls() { return g_ftruncate_calls; }

void log_write(int64_t offset, std::size_t bytes) {
  if (g_write_count < kLogSize) g_writes[g_write_count] = {offset, bytes};
  ++g_write_count;
}

}  // namespace vxfault

using vxfault::Call;
using vxfault::Mode;

namespace {

std::size_t total_of(const iovec *iov, int count) {
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}

// The first half of the bytes (at least one) as iovecs of their own.
int first_half(const iovec *iov, int count, iovec *out) {
  std::size_t left = std::max<std::size_t>(1, total_of(iov, count) / 2);
  int n = 0;
  for (int i = 0; i < count && left > 0; ++i) {
    out[n] = iov[i];
    if (out[n].iov_len > left) out[n].iov_len = left;
    left -= out[n].iov_len;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" {

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
ssize_t __real_pwritev(int fd, const iovec *iov, int count, off_t offset);
ssize_t __real_writev(int fd, const iovec *iov, int count);
int __real_ftruncate(int fd, off_t length);
int __real_close(int fd);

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

// A full disk: nothing of the data is written; or a write cut short.
ssize_t __wrap_pwritev(int fd, const iovec *iov, int count, off_t offset) {
  const std::size_t bytes = total_of(iov, count);
  vxfault::log_write(offset, bytes);
  Mode mode = Mode::Fail;
  if (vxfault::should_fail(Call::Pwritev, bytes, &mode)) {
    if (mode == Mode::Fail || count > 16) return errno = ENOSPC, -1;
    iovec half[16];
    return __real_pwritev(fd, half, first_half(iov, count, half), offset);
  }
  return __real_pwritev(fd, iov, count, offset);
}

ssize_t __wrap_writev(int fd, const iovec *iov, int count) {
  ++vxfault::g_writev_calls;
  Mode mode = Mode::Fail;
  if (vxfault::should_fail(Call::Writev, total_of(iov, count), &mode)) {
    if (mode == Mode::Fail || count > 16) return errno = ENOSPC, -1;
    iovec half[16];
    return __real_writev(fd, half, first_half(iov, count, half));
  }
  return __real_writev(fd, iov, count);
}

int __wrap_ftruncate(int fd, off_t length) {
  ++vxfault::g_ftruncate_calls;
  if (vxfault::should_fail(Call::Ftruncate, 0)) return errno = EIO, -1;
  return __real_ftruncate(fd, length);
}

// A close that reports a failure (as a file system that writes back at close may); the
// descriptor is released all the same, as Linux does.
int __wrap_close(int fd) {
  if (vxfault::should_fail(Call::Close, 0)) {
    __real_close(fd);
    return errno = EIO, -1;
  }
  return __real_close(fd);
}

}  // extern "C"
