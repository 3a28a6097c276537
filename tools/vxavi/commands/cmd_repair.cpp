// repair: a recording whose process died before close (zero header, no index) is rebuilt from
// its chunks with the writer's own code.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_guard.h"
#include "cli/tool.h"

namespace vxavi {

namespace {

bool printable_tag(const uint8_t *t) {
  for (int i = 0; i < 4; ++i)
    if (t[i] < 0x20 || t[i] > 0x7E) return false;
  return true;
}

std::string tag_text(const uint8_t *t) { return std::string(reinterpret_cast<const char *>(t), 4); }

struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

// Releases the output on every path, so that a failure still leaves a finished file.
struct OutputReleaser {
  avi::AviOutput *out;
  ~OutputReleaser() {
    if (out != nullptr) avi::AVI_release_output(out);
  }
};

}  // namespace

int run_repair(const RepairOptions &o) {
  namespace fs = std::filesystem;
  if (!(o.fps >= 0.001) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.input}, o.overwrite);
  std::error_code ec;
  if (fs::is_directory(o.input, ec)) throw Failure("cannot read '" + o.input + "': is a directory");
  FileCloser in{std::fopen(o.input.c_str(), "rb")};
  if (in.f == nullptr) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  const uint64_t file_size = fs::file_size(o.input, ec);
  if (ec || file_size < avi::kHeaderAreaSize + 8)
    throw Failure("'" + o.input + "' is no recording: shorter than its 2048-byte header area and one chunk");

  uint8_t head[4];
  if (std::fread(head, 1, 4, in.f) != 4) throw Failure("cannot read '" + o.input + "'");
  const bool zero_header = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0;
  const bool riff = std::memcmp(head, "RIFF", 4) == 0;

  // The first chunk decides whether this is a recording at all, before anything is created.
  uint8_t first[8];
  if (std::fseek(in.f, avi::kHeaderAreaSize, SEEK_SET) != 0 || std::fread(first, 1, 8, in.f) != 8)
    throw Failure("cannot read '" + o.input + "'");
  if (std::memcmp(first, "00db", 4) != 0 && std::memcmp(first, "01wb", 4) != 0 && std::memcmp(first, "idx1", 4) != 0)
    throw Failure("'" + o.input + "' is no recording: no video or audio chunk at offset 2048");
  if (!zero_header && !riff) warn("'" + o.input + "' starts with neither a zero header nor RIFF; walking its chunks anyway");
  std::fseek(in.f, avi::kHeaderAreaSize, SEEK_SET);

  OutputReleaser out{avi::AVI_create_output_file(o.output.c_str())};
  if (out.out == nullptr)
    throw Failure("cannot create '" + o.output + "': " +
                  (avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno))
                                                            : avi::AVI_error_text(avi::AVI_last_error)));
  avi::AVI_set_frame_rate(out.out, o.fps);
  bool audio_format_set = false;

  uint64_t offset = avi::kHeaderAreaSize;
  uint64_t video = 0, audio_chunks = 0, audio_bytes = 0, skipped = 0;
  bool picture_size_pending = true;
  bool codec_pending = true;
  VideoCodec codec = VideoCodec::kH264;
  std::string stop = "end of the file";
  std::vector<uint8_t> data;
  for (;;) {
    uint8_t h[8];
    const std::size_t got = std::fread(h, 1, 8, in.f);
    if (got == 0) break;
    if (got < 8) {
      stop = "truncated chunk header at offset " + std::to_string(offset);
      break;
    }
    if (!printable_tag(h)) {
      stop = "bytes that are no chunk at offset " + std::to_string(offset);
      break;
    }
    const std::string tag = tag_text(h);
    if (tag == "idx1") {
      stop = "the index at offset " + std::to_string(offset) + " (the file had been finished)";
      break;
    }
    const uint32_t length = load_le32(h + 4);
    const uint64_t padded = uint64_t{length} + (length & 1);
    const uint64_t available = file_size - offset - 8;
    if (length > available) {
      stop = "truncated '" + tag + "' chunk at offset " + std::to_string(offset) + " (" + std::to_string(length) +
             " bytes announced, " + std::to_string(available) + " present)";
      break;
    }
    if (tag != "00db" && tag != "01wb") {
      ++skipped;
      if (std::fseek(in.f, static_cast<long>(padded), SEEK_CUR) != 0) break;
      offset += 8 + padded;
      continue;
    }
    data.resize(length);
    if (length > 0 && std::fread(data.data(), 1, length, in.f) != length) {
      stop = "read error in chunk at offset " + std::to_string(offset);
      break;
    }
    if ((length & 1) != 0) std::fgetc(in.f);  // pad byte; may be missing at the very end
    int r;
    if (tag == "00db") {
      // Codec, picture size and key flag as the recording takes them.
      const bool key = prepare_video_frame(out.out, data.data(), static_cast<int32_t>(length), &codec_pending,
                                           &codec, &picture_size_pending);
      r = avi::AVI_put_video_frame(out.out, data.data(), static_cast<int32_t>(length), key);
      ++video;
    } else {
      if (!audio_format_set) {
        avi::AVI_set_audio_format(out.out, kRecordingAudioFormat);
        audio_format_set = true;
      }
      r = avi::AVI_put_audio_chunk(out.out, data.data(), static_cast<int32_t>(length));
      ++audio_chunks;
      audio_bytes += length;
    }
    if (r != 0) throw Failure("writing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error));
    offset += 8 + padded;
  }

  avi::AviOutput *finished = out.out;
  out.out = nullptr;
  avi::AVI_release_output(finished);
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("finishing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error));

  std::printf("input:      %s (%s header), %llu bytes\n", o.input.c_str(),
              zero_header ? "zero" : (riff ? "finished" : "unknown"), static_cast<unsigned long long>(file_size));
  std::printf("recovered:  %llu video frames (%.3f s at %g fps), %llu audio chunks (%.3f s of PCM)\n",
              static_cast<unsigned long long>(video), static_cast<double>(video) / o.fps, o.fps,
              static_cast<unsigned long long>(audio_chunks), static_cast<double>(audio_bytes) / 16000.0);
  if (skipped > 0) std::printf("skipped:    %llu other chunks\n", static_cast<unsigned long long>(skipped));
  std::printf("stopped at: %s\n", stop.c_str());
  std::printf("output:     %s\n", o.output.c_str());
  return 0;
}

}  // namespace vxavi
