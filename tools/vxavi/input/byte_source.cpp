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
    release(pos_);
    if (pos_ >= size_) return false;
    data = map_ + pos_;
    n = std::min(max_piece_, size_ - pos_);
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

// Gives back the mapped pages before offset.
void ByteSource::release(std::size_t offset) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t end = offset / page * page;
  if (end <= released_) return;
  madvise(const_cast<uint8_t *>(map_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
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
