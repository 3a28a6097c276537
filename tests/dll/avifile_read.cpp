// Recordings read back through the Windows AVIFile API (avifil32), as a Windows player or editor
// reads them: one whose audio is all of a coding the library cannot decode (every audio chunk
// empty, so the file declares no audio stream), and one with 20 ms G.711 packets. Every video
// frame must read back with its bytes, and the audio stream, where there is one, must give
// all of its samples; a third file whose frames carry H.265 NAL headers must show the compressor
// code H265 in its stream header. Any failure, or an abort inside avifil32, fails the program.
// usage: avifile_read FOLDER
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vx_avi/recording.h"

namespace {

constexpr int kFrames = 50;
constexpr int kAudioPerFrame = 2;  // 20 ms packets beside 40 ms frames

std::vector<uint8_t> packet(uint8_t kind, uint8_t coding, uint32_t stamp, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> p(28 + payload.size(), 0);
  p[2] = 1;
  p[3] = 0xB7;
  p[8] = kind;
  p[9] = coding;
  for (int i = 0; i < 4; ++i) p[10 + i] = static_cast<uint8_t>(stamp >> (8 * i));
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) p[24 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

// With hevc, behind a start code and the two-byte H.265 header of an IDR slice (the first frame)
// or a trailing picture's slice, which make the recording an H.265 one.
std::vector<uint8_t> frame_bytes(int f, bool hevc = false) {
  std::vector<uint8_t> b(300 + 37 * f);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(f * 31 + i);
  if (hevc) {
    const uint8_t header[] = {0, 0, 0, 1, static_cast<uint8_t>(f == 0 ? 0x26 : 0x02), 0x01, 0x80};
    for (size_t i = 0; i < sizeof header; ++i) b[i] = header[i];
  }
  return b;
}

// Records frames frames; closes the recording unless close is false (the process then ends
// without closing, as one killed would).
bool record(const std::string &path, uint8_t audio_coding, size_t audio_bytes, int frames = kFrames,
            bool close = true, bool hevc = false) {
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  if (rec == nullptr) return false;
  for (int f = 0; f < frames; ++f) {
    const auto v = packet(0, 0, 3600u * static_cast<uint32_t>(f), frame_bytes(f, hevc));
    AVI_API_Write(rec, v.data(), static_cast<int32_t>(v.size()));
    for (int a = 0; a < kAudioPerFrame; ++a) {
      const auto p = packet(8, audio_coding, 0, std::vector<uint8_t>(audio_bytes, 0xD5));
      AVI_API_Write(rec, p.data(), static_cast<int32_t>(p.size()));
    }
  }
  if (!close) ExitProcess(0);
  AVI_API_Close(rec);
  return true;
}

int fail(const char *what, const std::string &path, HRESULT hr = S_OK) {
  std::fprintf(stderr, "avifile_read: %s: %s (0x%08lx)\n", path.c_str(), what, static_cast<unsigned long>(hr));
  return 1;
}

// Reads every video frame and all the audio through avifil32; expected_samples < 0: no audio
// stream. frames < 0: a file never closed after -frames frames were fed, whose header (the last
// checkpoint) must tell at least all but 25 of them and the audio written up to them.
int read_back(const std::string &path, long expected_samples, int frames = kFrames, bool hevc = false) {
  bool unclosed = false;
  PAVIFILE file = nullptr;
  HRESULT hr = AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  if (hr != 0) return fail("AVIFileOpen", path, hr);
  AVIFILEINFOA info{};
  hr = AVIFileInfoA(file, &info, sizeof info);
  if (hr != 0) return fail("AVIFileInfo", path, hr);
  if (info.dwStreams != (expected_samples < 0 ? 1u : 2u)) return fail("stream count", path);

  PAVISTREAM video = nullptr;
  hr = AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
  if (hr != 0) return fail("AVIFileGetStream video", path, hr);
  if (frames < 0) {
    const int fed = -frames;
    frames = static_cast<int>(AVIStreamLength(video));
    std::printf("avifile_read: %s: %d of %d frames fed before the end\n", path.c_str(), frames, fed);
    if (frames > fed || frames < fed - 25) return fail("video length of the unclosed file", path);
    // The audio written up to that checkpoint: the packets behind every frame but the last, and
    // maybe some of the last one's (the audio stream's arrival is a checkpoint too).
    unclosed = true;
  }
  if (AVIStreamLength(video) != frames) return fail("video length", path);
  AVISTREAMINFOA stream_info{};
  hr = AVIStreamInfoA(video, &stream_info, sizeof stream_info);
  if (hr != 0) return fail("AVIStreamInfo video", path, hr);
  if (stream_info.fccHandler != (hevc ? mmioFOURCC('H', '2', '6', '5') : mmioFOURCC('H', '2', '6', '4')))
    return fail("compressor code", path);
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint8_t> expected = frame_bytes(f, hevc);
    std::vector<uint8_t> got(expected.size() + 64);
    LONG bytes = 0, samples = 0;
    hr = AVIStreamRead(video, f, 1, got.data(), static_cast<LONG>(got.size()), &bytes, &samples);
    if (hr != 0) return fail("AVIStreamRead video", path, hr);
    got.resize(static_cast<size_t>(bytes));
    if (samples != 1 || got != expected) return fail("video frame bytes", path);
  }
  AVIStreamRelease(video);

  PAVISTREAM audio = nullptr;
  hr = AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
  if (expected_samples < 0) {
    if (hr == 0) return fail("an audio stream where none was written", path);
  } else {
    if (hr != 0) return fail("AVIFileGetStream audio", path, hr);
    if (unclosed) {
      expected_samples = AVIStreamLength(audio);
      const long per_frame = kAudioPerFrame * 160;
      if (expected_samples < (frames - 1) * per_frame || expected_samples > frames * per_frame || expected_samples == 0)
        return fail("audio length of the unclosed file", path);
    }
    if (AVIStreamLength(audio) != expected_samples) return fail("audio length", path);
    std::vector<int16_t> pcm(static_cast<size_t>(expected_samples));
    LONG bytes = 0, samples = 0;
    hr = AVIStreamRead(audio, 0, expected_samples, pcm.data(), static_cast<LONG>(2 * pcm.size()), &bytes, &samples);
    if (hr != 0) return fail("AVIStreamRead audio", path, hr);
    if (samples != expected_samples) return fail("audio samples read", path);
    for (int16_t s : pcm)
      if (s != 8) return fail("audio sample value", path);  // A-law 0xD5
    AVIStreamRelease(audio);
  }
  AVIFileRelease(file);
  return 0;
}

}  // namespace

// A recording whose process ends without closing it, in a process of its own.
bool record_unclosed(const std::string &path, int frames) {
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return false;
  std::string command = std::string("\"") + self + "\" --unclosed \"" + path + "\" " + std::to_string(frames);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--unclosed") return record(argv[2], 1, 160, std::atoi(argv[3]), false) ? 0 : 1;
  if (argc < 2) {
    std::fprintf(stderr, "usage: avifile_read FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  CreateDirectoryA(folder.c_str(), nullptr);
  AVIFileInit();
  int failures = 0;
  const std::string unknown = folder + "\\unknown-audio.avi";
  if (!record(unknown, 3, 200)) return fail("recording", unknown);
  failures += read_back(unknown, -1);
  const std::string g711 = folder + "\\pcma-160.avi";
  if (!record(g711, 1, 160)) return fail("recording", g711);
  failures += read_back(g711, kFrames * kAudioPerFrame * 160);
  const std::string hevc = folder + "\\hevc-pcma-160.avi";
  if (!record(hevc, 1, 160, kFrames, true, true)) return fail("recording", hevc);
  failures += read_back(hevc, kFrames * kAudioPerFrame * 160, kFrames, true);
  // Never closed: the header of the last checkpoint describes the file up to it, without "idx1".
  for (const int fed : {1, 2, 30, kFrames}) {
    const std::string unclosed = folder + "\\unclosed-" + std::to_string(fed) + ".avi";
    if (!record_unclosed(unclosed, fed)) return fail("recording without close", unclosed);
    failures += read_back(unclosed, 0, -fed);
  }
  AVIFileExit();
  if (failures == 0) std::printf("avifile_read: every file read back\n");
  return failures == 0 ? 0 : 1;
}
