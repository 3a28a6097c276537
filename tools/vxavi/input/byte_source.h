// One byte source for every command that reads a camera stream: a regular file is read in pieces
// of max_piece bytes into one buffer (and mapped as well, for the readers of an AVI file that
// look at the whole of it); a pipe or standard input is read, and whatever has arrived goes on
// at once, so that a live camera's records reach the file as they come instead of waiting to
// fill a piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

class ByteSource {
 public:
  static constexpr std::size_t kDefaultPiece = std::size_t{1} << 18;

  // path "-": standard input. A piece is at most max_piece bytes (at least 1). Throws Failure
  // when the input cannot be opened or is a directory.
  explicit ByteSource(const std::string &path, std::size_t max_piece = kDefaultPiece);
  // An open descriptor (not closed here), named in messages as name.
  ByteSource(int fd, std::string name, std::size_t max_piece = kDefaultPiece);
  ~ByteSource();
  ByteSource(const ByteSource &) = delete;
  ByteSource &operator=(const ByteSource &) = delete;

  // "standard input" or the path.
  const std::string &name() const { return name_; }
  bool is_stdin() const { return is_stdin_; }

  // The next piece: a file's next max_piece bytes, or what a pipe holds (waiting for at
  // least one byte). The piece before is no longer read. False at the end of the input or when
  // a stop signal came (cli/signals.h); throws Failure on a read error.
  bool next(const uint8_t *&data, std::size_t &n);

  // Bytes handed on so far.
  uint64_t bytes_read() const { return bytes_read_; }
  // The first bytes of the input (up to nine: eight to show in a message and one to tell whether
  // more followed).
  const std::vector<uint8_t> &first_bytes() const { return first_; }

  // The input's first n bytes (fewer when it is shorter), for a look at what it is before it is
  // read: a pipe's are read ahead and still handed on by next() as any others. Call it before the
  // first next().
  const uint8_t *head(std::size_t n, std::size_t &got);

  // A mapped file whole, for a first look before reading (null, 0 for a pipe).
  bool mapped() const { return map_ != nullptr; }
  // The open descriptor, for a reader that asks the system where a sparse file's data lies.
  int descriptor() const { return fd_; }
  const uint8_t *map() const { return map_; }
  std::size_t size() const { return size_; }

 private:
  void open_fd(int fd);
  std::size_t read_at(std::size_t offset, std::size_t n);

  std::string name_;
  bool is_stdin_ = false;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::size_t max_piece_;
  const uint8_t *map_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> ahead_;  // a pipe's bytes read by head(), handed on first
  std::size_t ahead_given_ = 0;
  uint64_t bytes_read_ = 0;
  std::vector<uint8_t> first_;
};

// "00 00 01 b6 ..." of up to shown bytes, with " ..." when there are more.
std::string hex_bytes(const std::vector<uint8_t> &bytes, std::size_t shown);

}  // namespace vxavi
