#include "input/byte_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/signals.h"
#include "cli/tool.h"

namespace vxavi {

ByteSource::ByteSource(const std::string &path, std::size_t max_piece)
    : name_(path == "-" ? "standard input" : path), is_stdin_(path == "-"), max_piece_(std::max<std::size_t>(1, max_piece)) {
  if (is_stdin_) {
    open_fd(STDIN_FILENO);
    return;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Failure("cannot read '" + path + "': is a directory");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open '" + path + "': " + std::strerror(errno));
  owns_fd_ = true;
  open_fd(fd);
}

ByteSource::ByteSource(int fd, std::string name, std::size_t max_piece)
    : name_(std::move(name)), max_piece_(std::max<std::size_t>(1, max_piece)) {
  open_fd(fd);
}

void ByteSource::open_fd(int fd) {
  fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void *map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      map_ = static_cast<const uint8_t *>(map);
      size_ = static_cast<std::size_t>(st.st_size);
      // Read front to back: the system reads ahead and maps the pages in larger runs.
      madvise(map, size_, MADV_SEQUENTIAL);
      return;
    }
  }
  buffer_.resize(max_piece_);
}

ByteSource::~ByteSource() {
  if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), size_);
  if (owns_fd_) ::close(fd_);
}

bool ByteSource::next(const uint8_t *&data, std::size_t &n) {
  if (stop_signal() != 0) return false;
  if (map_ != nullptr) {
    // Read, not handed on from the mapping: the pieces go through one buffer that stays in the
    // cache, where every page of a mapping would cost a fault (four times as many for a
    // recording) and count as resident. The mapping is there for readers of the whole file.
    if (pos_ >= size_) return false;
    if (buffer_.empty()) buffer_.resize(std::min(max_piece_, size_));
    n = read_at(pos_, std::min(buffer_.size(), size_ - pos_));
    if (n == 0) return false;  // the file got shorter since it was opened
    data = buffer_.data();
    pos_ += n;
  } else if (ahead_given_ < ahead_.size()) {
    data = ahead_.data() + ahead_given_;
    n = std::min(max_piece_, ahead_.size() - ahead_given_);
    ahead_given_ += n;
  } else {
    if (!ahead_.empty()) {
      ahead_.clear();
      ahead_.shrink_to_fit();
      ahead_given_ = 0;
    }
    const std::size_t got = read_available(fd_, buffer_.data(), buffer_.size(), name_);
    if (got == 0) return false;
    data = buffer_.data();
    n = got;
  }
  const std::size_t keep = std::min<std::size_t>(n, 9 - std::min<std::size_t>(9, first_.size()));
  first_.insert(first_.end(), data, data + keep);
  bytes_read_ += n;
  return true;
}

const uint8_t *ByteSource::head(std::size_t n, std::size_t &got) {
  if (map_ != nullptr) {
    got = std::min(n, size_);
    return map_;
  }
  while (ahead_.size() < n) {
    const std::size_t read = read_available(fd_, buffer_.data(), buffer_.size(), name_);
    if (read == 0) break;
    ahead_.insert(ahead_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read));
  }
  got = std::min(n, ahead_.size());
  return ahead_.data();
}

// Up to n bytes of the file at offset into the buffer; fewer only at the file's end.
std::size_t ByteSource::read_at(std::size_t offset, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, buffer_.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::string hex_bytes(const std::vector<uint8_t> &bytes, std::size_t shown) {
  std::string text;
  char h[4];
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    std::snprintf(h, sizeof h, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    text += h;
  }
  if (bytes.size() > shown) text += " ...";
  return text;
}

}  // namespace vxavi
