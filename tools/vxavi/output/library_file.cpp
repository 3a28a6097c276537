/*
 * Drives one AVI file through the library's recording calls: open() hands it the file made by the
 * tool, write() and write_record() feed it, and close() ends it. Failures show in the library's
 * global AVI_last_error, so that is read right after each call. The counts come from the library's
 * own output state, which exists only while the recording is open.
 */
#include "output/library_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

void FileStats::add(const StreamRecord &r) {
  if (r.is_video()) {
    // Tested before the count goes up, so that only the first frame sets the start.
    if (video_frames == 0) first_time = r.time_stamp;
    last_time = r.time_stamp;
    ++video_frames;
  } else if (r.is_audio()) {
    const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
    ++audio_packets[kind.name];
    audio_samples += static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
  }
}

void FileStats::add(const FileStats &s) {
  // Statistics without video leave the times alone, as their zeros are no stamps. Files are added
  // in stream order, since the last one added sets last_time.
  if (s.video_frames > 0) {
    if (video_frames == 0) first_time = s.first_time;
    last_time = s.last_time;
  }
  video_frames += s.video_frames;
  for (const auto &[k, v] : s.audio_packets) audio_packets[k] += v;
  audio_samples += s.audio_samples;
  in_file.add(s.in_file);
}

std::string writer_error_text() { return avi::AVI_error_text(avi::AVI_last_error); }

namespace {

std::string writer_failure_text(const std::string &path, int err) {
  return "writing '" + path + "' failed: " + writer_error_text() + (err != 0 ? std::string(": ") + std::strerror(err) : "");
}

}  // namespace

LibraryFile::LibraryFile(const std::string &path, bool overwrite) : path_(path), created_(create_output(path, overwrite)) {
  open();
}

LibraryFile::LibraryFile(const std::string &path, CreatedOutput made) : path_(path), created_(std::move(made)) { open(); }

// Made by the tool, then opened by the library through a name that cannot be swapped.
void LibraryFile::open() {
  rec_ = AVI_API_Open(created_.open_path.c_str(), 0, 0);
  if (rec_ == nullptr) {
    std::string reason = avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno)) : writer_error_text();
    if (avi::AVI_last_error == avi::AVI_ERR_OPEN && !created_.regular) {
      // A device the header area did not go into: the library's last call (emptying what cannot
      // be emptied) hides why; writing the same zeros again tells.
      static const char zeros[avi::kHeaderAreaSize] = {};
      if (::write(created_.fd, zeros, sizeof zeros) < 0) reason = std::strerror(errno);
    }
    // Called here because a constructor that throws never gets its destructor run.
    discard_output(created_);
    throw Failure("cannot create '" + path_ + "': " + reason);
  }
  check_opened(created_, avi::AVI_output_descriptor(recording_output(rec_)));
}

LibraryFile::~LibraryFile() {
  if (rec_ != nullptr) AVI_API_Close(rec_);
}

void LibraryFile::write(const uint8_t *data, std::size_t n) {
  // Cleared first, so that an errno left from an earlier call is not given as the reason.
  errno = 0;
  AVI_API_Write(rec_, data, static_cast<int32_t>(n));
  if (avi::AVI_last_error != avi::AVI_ERR_NONE) throw Failure(writer_failure_text(path_, errno));
}

bool LibraryFile::write_record(const StreamRecord &r) {
  const Written before = written();
  write(r.bytes, r.size);
  const Written after = written();
  // A record may go in without giving a chunk; comparing the counts before and after keeps it out
  // of the statistics.
  if (after.video_frames + after.audio_chunks <= before.video_frames + before.audio_chunks) return false;
  stats_.add(r);
  return true;
}

uint64_t LibraryFile::size_with(uint64_t bytes, uint64_t chunks) const {
  const avi::AviOutput *out = recording_output(rec_);
  // The 8 bytes are the index's own chunk header. At position 1000 with 10 entries, one more chunk
  // of 108 bytes gives 1000 + 108 + 8 plus 11 entries.
  return static_cast<uint64_t>(out->position) + bytes + 8 +
         avi::kIndexEntrySize * (static_cast<uint64_t>(out->index_count) + chunks);
}

Written LibraryFile::written() const {
  const avi::AviOutput *out = recording_output(rec_);
  // Index entries that are not video frames are counted as audio chunks.
  return {static_cast<uint64_t>(out->video_frames), static_cast<uint64_t>(out->index_count - out->video_frames),
          static_cast<uint64_t>(out->audio_bytes)};
}

LibraryFile::Closed LibraryFile::close() {
  // Counted before the close, after which rec_ can no longer be asked.
  stats_.in_file = written();
  errno = 0;
  AVI_API_Close(rec_);
  Closed c;
  c.err = errno;
  rec_ = nullptr;
  c.finished = avi::AVI_last_error == avi::AVI_ERR_NONE;
  return c;
}

void LibraryFile::check(const Closed &c) const {
  if (!c.finished) throw Failure(writer_failure_text(path_, c.err));
}

ChunkCost cost_of(const StreamRecord &r) {
  if (r.is_marker) return {};
  const uint64_t length = r.is_video() ? r.payload_length
                                       : 2 * static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
  // Chunks are padded to an even length: 101 bytes of video cost 8 + 101 + 1 = 110. Audio counts
  // as decoded, two bytes a sample.
  return {8 + length + (length & 1), 1};
}

}  // namespace vxavi
