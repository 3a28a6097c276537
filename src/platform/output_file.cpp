#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vx::platform {

namespace {

char *copy_of(const char *text) {
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

#if defined(_WIN32)

namespace {

HANDLE handle_of(const OutputFile *file) { return reinterpret_cast<HANDLE>(file->handle); }

// Chunks up to this size (header, data and pad byte) are copied together and go out in one write.
constexpr size_t kScratchSize = 256 * 1024;

// One run of bytes, continued after a partial write; at an offset when the file can seek.
// WriteFile with an offset moves the handle's own file pointer, which no write here relies on.
bool write_run(OutputFile *file, const uint8_t *data, size_t size, int64_t *offset) {
  while (size > 0) {
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    BOOL ok;
    if (file->seekable) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(static_cast<uint64_t>(*offset) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(*offset) >> 32);
      ok = WriteFile(handle_of(file), data, piece, &written, &at);
    } else {
      ok = WriteFile(handle_of(file), data, piece, &written, nullptr);
    }
    if (!ok || written == 0) return false;
    data += written;
    size -= written;
    *offset += written;
  }
  return true;
}

}  // namespace

int open_output(const char *path, OutputFile *file) {
  *file = OutputFile{-1, false, nullptr, nullptr};
  if (path == nullptr) return -1;
  // As the C runtime's fopen shares its files: readers may open a recording while it grows.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool created = false;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileA(path, GENERIC_WRITE, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      created = true;
      break;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    h = CreateFileA(path, GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Gone between the two opens: made again.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return -1;
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  file->handle = reinterpret_cast<intptr_t>(h);
  file->seekable = GetFileType(h) == FILE_TYPE_DISK;
  if (file->seekable && !created) {
    // Emptied, as opening it for writing does.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      CloseHandle(h);
      *file = OutputFile{-1, false, nullptr, nullptr};
      return -1;
    }
  }
  if (created) file->created_path = copy_of(path);
  if (created && file->created_path == nullptr) {
    // Without the name the file could not be removed again: it goes now, while it is empty.
    CloseHandle(h);
    DeleteFileA(path);
    *file = OutputFile{-1, false, nullptr, nullptr};
    return -1;
  }
  file->scratch = static_cast<uint8_t *>(std::malloc(kScratchSize));
  return 0;
}

int write_parts(OutputFile *file, const WritePart *parts, int count, int64_t offset) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].size;
  if (file->scratch != nullptr && total <= kScratchSize && count > 1) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      if (parts[i].size > 0) std::memcpy(file->scratch + at, parts[i].data, parts[i].size);
      at += parts[i].size;
    }
    return write_run(file, file->scratch, total, &offset) ? 0 : -1;
  }
  for (int i = 0; i < count; ++i)
    if (!write_run(file, static_cast<const uint8_t *>(parts[i].data), parts[i].size, &offset)) return -1;
  return 0;
}

int set_file_size(OutputFile *file, int64_t size) {
  if (!file->seekable || size < 0) return -1;
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(file)) ? 0 : -1;
}

int close_output(OutputFile *file, bool remove_created) {
  int result = 0;
  if (file->handle != -1 && !CloseHandle(handle_of(file))) result = -1;
  // Only a file this open made; Windows offers no removal by what was opened that leaves the
  // file shareable with readers while it is written, so the name is removed at once.
  if (remove_created && file->created_path != nullptr) DeleteFileA(file->created_path);
  std::free(file->created_path);
  std::free(file->scratch);
  *file = OutputFile{-1, false, nullptr, nullptr};
  return result;
}

int descriptor_of(const OutputFile * /*file*/) { return -1; }

#else

namespace {

int fd_of(const OutputFile *file) { return static_cast<int>(file->handle); }

// The folder part of path with the link text behind it, for a relative symbolic link.
char *resolve_link(const char *path, const char *target) {
  if (target[0] == '/') return copy_of(target);
  const char *slash = std::strrchr(path, '/');
  const size_t dir = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  const size_t n = std::strlen(target);
  auto *joined = static_cast<char *>(std::malloc(dir + n + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, path, dir);
  std::memcpy(joined + dir, target, n + 1);
  return joined;
}

// Writes to a pipe with SIGPIPE held back on this thread: a reader that left makes the write fail
// with EPIPE (or end short, when it left while the write waited) instead of ending the process. A
// SIGPIPE this write raised is taken back; one that was already waiting stays for its owner.
ssize_t write_pipe(int fd, iovec *iov, int count) {
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = ::writev(fd, iov, count);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  // Raised also by a write that the reader's leaving cut short (it returns what went out).
  if (!was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

}  // namespace

int open_output(const char *path, OutputFile *file) {
  *file = OutputFile{-1, false, nullptr, nullptr};
  if (path == nullptr) return -1;
  // The name that is opened: path, or where a symbolic link to nothing points.
  char *name = copy_of(path);
  int fd = -1;
  bool created = false;
  for (int hop = 0; hop < 40 && name != nullptr && fd < 0; ++hop) {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST) break;
    // Something is there. O_NONBLOCK: a pipe without a reader fails (ENXIO) rather than waits.
    fd = ::open(name, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) break;
    // A name that exists and leads nowhere: a symbolic link to a missing file, whose target is
    // created as "w" creates it (or a name removed in between, opened again).
    char target[PATH_MAX];
    const ssize_t n = ::readlink(name, target, sizeof target - 1);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) continue;
      break;
    }
    target[n] = '\0';
    char *next = resolve_link(name, target);
    std::free(name);
    name = next;
  }
  if (fd < 0) {
    const int saved = errno;
    std::free(name);
    errno = saved;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    if (created) ::unlink(name);
    std::free(name);
    errno = saved;
    return -1;
  }
  // Writes wait for a slow reader as usual; only the open did not.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->handle = fd;
  file->seekable = S_ISREG(st.st_mode);
  if (created) {
    file->created_path = name;
  } else {
    std::free(name);
  }
  return 0;
}

int write_parts(OutputFile *file, const WritePart *parts, int count, int64_t offset) {
  constexpr int kMostParts = 4;
  if (count < 0 || count > kMostParts) return -1;
  iovec iov[kMostParts];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (parts[i].size == 0) continue;
    iov[n].iov_base = const_cast<void *>(parts[i].data);
    iov[n].iov_len = parts[i].size;
    ++n;
  }
  iovec *at = iov;
  while (n > 0) {
    ssize_t written;
    if (file->seekable) {
      do {
        written = ::pwritev(fd_of(file), at, n, static_cast<off_t>(offset));
      } while (written < 0 && errno == EINTR);
    } else {
      written = write_pipe(fd_of(file), at, n);
    }
    if (written <= 0) return -1;
    offset += written;
    // Past what went out: whole parts, then into the part the write ended in.
    auto left = static_cast<size_t>(written);
    while (n > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --n;
    }
    if (n > 0) {
      at->iov_base = static_cast<uint8_t *>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
  return 0;
}

int set_file_size(OutputFile *file, int64_t size) {
  if (!file->seekable || size < 0) return -1;
  return ::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int close_output(OutputFile *file, bool remove_created) {
  int result = 0;
  if (remove_created && file->created_path != nullptr) {
    // Removed only while the name still leads to the file that was opened: a file someone put
    // there since, or a link, stays.
    struct stat opened {}, named {};
    if (::fstat(fd_of(file), &opened) == 0 && ::lstat(file->created_path, &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      ::unlink(file->created_path);
  }
  if (file->handle >= 0 && ::close(fd_of(file)) != 0) result = -1;
  std::free(file->created_path);
  *file = OutputFile{-1, false, nullptr, nullptr};
  return result;
}

int descriptor_of(const OutputFile *file) { return fd_of(file); }

#endif

void forget_created(OutputFile *file) {
  std::free(file->created_path);
  file->created_path = nullptr;
}

}  // namespace vx::platform
