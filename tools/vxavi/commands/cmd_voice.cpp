// encode, decode, transcode: voice files as plain concatenations of voice frames.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "output/audio_io.h"
#include "output/output_guard.h"
#include "cli/tool.h"
#include "output/voice_modes.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

// Room for the largest frame a decoder may rewrite in place and for the two words the DVI4
// transcoder adds.
constexpr std::size_t kFrameRoom = VOICE_MAX_FRAME_BYTES + 4;

}  // namespace

// Reads the whole input as 8 kHz mono samples, cuts it into frames of n samples and encodes them
// in order with one encoder state. The frames are gathered in memory and written only after the
// last one succeeded, so a Failure in the loop comes before write_whole_file.
int run_encode(const VoiceOptions &o) {
  const ModeInfo &mode = find_mode(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  // A frame size of zero or less selects the mode's own default, so only the upper bound is left
  // to check.
  const int n = o.frame_samples > 0 ? o.frame_samples : mode.default_frame_samples;
  if (n > VOICE_MAX_SAMPLES) throw Failure("--frame-samples must be 1 to " + std::to_string(VOICE_MAX_SAMPLES));
  std::vector<int16_t> samples = read_audio_8k_mono(o.input);
  const std::size_t total = samples.size();
  // The last frame is filled up with silence so that it decodes like every other.
  const std::size_t frames = (total + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
  // With 1000 samples and n = 160, frames is (1000 + 159) / 160 = 7, and the resize to 1120
  // appends 120 zeros. An empty input gives 0 frames, so the loop does not run and the output
  // holds no bytes.
  samples.resize(frames * static_cast<std::size_t>(n), 0);

  // The encoder state carries over from frame to frame, so it is reset once, before the loop. The
  // probe is a separate decoder state that sees the first frame only.
  uint8_t enc[VOICE_CODEC_STATE_SIZE] = {};
  uint8_t probe[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_EncReset(enc, mode.number);
  if (status != 0) throw Failure("cannot reset the " + std::string(mode.name) + " encoder: " + voice_status_text(status));

  std::vector<uint8_t> out;
  for (std::size_t f = 0; f < frames; ++f) {
    uint8_t frame[kFrameRoom] = {};
    status = QV_VOICE_EncodeFrame(enc, samples.data() + f * static_cast<std::size_t>(n), frame, static_cast<int16_t>(n));
    if (status != 0) throw Failure("encoding frame " + std::to_string(f + 1) + " failed: " + voice_status_text(status));
    // Byte 2 of a frame counts the two-byte words after its 4-byte header: a count of 20 means 44
    // bytes.
    const std::size_t size = 4 + 2 * std::size_t{frame[2]};
    if (f == 0) {
      // A frame size whose frames the decoder refuses, or that leaves samples out, is a mistake
      // better caught now than when the file is played.
      uint8_t copy[kFrameRoom];
      // A decoder may rewrite its input in place, so the probe gets a copy and the frame appended
      // to the output stays as encoded.
      std::copy(frame, frame + size, copy);
      int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
      int16_t count = 0;
      QV_VOICE_DecReset(probe, mode.number);
      status = QV_VOICE_DecodeFrame(probe, copy, pcm, &count);
      if (status != 0)
        throw Failure(std::to_string(n) + "-sample frames of mode " + mode.name +
                      " are refused by its decoder (" + voice_status_text(status) +
                      "); G.711, G.726 and g726-16-alt decoders take 80 to 480 samples in steps of 80");
      // A differing sample count only warns, and encoding goes on; a refusal by the decoder,
      // above, ends the command.
      if (count != n)
        warn(std::to_string(n) + "-sample frames of mode " + mode.name + " carry " + std::to_string(count) +
             " samples each; the rest of every frame is lost");
    }
    // Only the bytes the frame uses are kept, not the rest of the buffer, so the next frame
    // follows directly.
    out.insert(out.end(), frame, frame + size);
  }
  write_whole_file(o.output, out, o.overwrite);
  // With "-" as output the summary goes to standard error, which keeps it out of the data on
  // standard output.
  std::fprintf(o.output == "-" ? stderr : stdout, "%s: %zu samples (%.3f s) -> %zu frames of %d samples, %zu bytes (%s)\n", o.output.c_str(), total,
              static_cast<double>(total) / kVoiceRate, frames, n, out.size(), mode.name);
  return 0;
}

// The file is split into frame spans first, then one decoder state takes them in file order, since
// it carries over between frames. A frame that fails to decode ends the command before the WAV
// file is written.
int run_decode(const VoiceOptions &o) {
  const ModeInfo &mode = find_mode(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  std::vector<uint8_t> bytes = read_whole_file(o.input);
  const std::vector<FrameSpan> frames = split_frames(bytes, o.input);
  if (frames.empty()) throw Failure("'" + o.input + "' holds no voice frames");
  uint8_t dec[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_DecReset(dec, mode.number);
  if (status != 0) throw Failure("cannot reset the " + std::string(mode.name) + " decoder: " + voice_status_text(status));
  std::vector<int16_t> samples;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
    int16_t count = 0;
    // The decoder works directly on the file's bytes. It may change them, which does no harm here:
    // the spans are already known and each frame is decoded once.
    status = QV_VOICE_DecodeFrame(dec, bytes.data() + frames[f].offset, pcm, &count);
    if (status != 0)
      throw Failure("'" + o.input + "' frame " + std::to_string(f + 1) + " at offset " +
                    std::to_string(frames[f].offset) + " is not a " + mode.name + " frame: " +
                    voice_status_text(status));
    // The decoder sets count for each frame, and only that many samples of pcm are taken.
    samples.insert(samples.end(), pcm, pcm + count);
  }
  write_wav_8k_mono(o.output, samples, o.overwrite);
  std::printf("%s: %zu frames -> %zu samples (%.3f s) (%s)\n", o.output.c_str(), frames.size(), samples.size(),
              static_cast<double>(samples.size()) / kVoiceRate, mode.name);
  return 0;
}

// Each frame passes through two independent states: the checking decoder, whose samples are
// dropped, and then the transcoder, whose result is kept. Both must see all frames in file order,
// as each carries its state onward.
int run_transcode(const VoiceOptions &o) {
  const ModeInfo &selector = find_selector(o.mode);
  check_output(o.output, {o.input}, o.overwrite);
  // The transcoder does not report frames it cannot decode; a decoder of the input mode on a
  // block of its own checks every frame first.
  const int16_t input_mode = static_cast<int16_t>(selector.number - 32);  // 97..100 -> 65..68
  std::vector<uint8_t> bytes = read_whole_file(o.input);
  const std::vector<FrameSpan> frames = split_frames(bytes, o.input);
  if (frames.empty()) throw Failure("'" + o.input + "' holds no voice frames");

  std::vector<uint8_t> block(VOICE_TRANSCODE_STATE_SIZE, 0);
  uint8_t check[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_TransCodeReset(block.data(), selector.number);
  if (status != 0) throw Failure("cannot reset the transcoder: " + voice_status_text(status));
  QV_VOICE_DecReset(check, input_mode);

  std::vector<uint8_t> out;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // The transcoder rewrites the frame in place and may lengthen it, so it works in this larger
    // buffer; within the file's bytes it could run into the next frame.
    uint8_t frame[kFrameRoom] = {};
    std::copy_n(bytes.data() + frames[f].offset, frames[f].size, frame);
    uint8_t copy[kFrameRoom];
    // The check decodes a second copy, because a decoder that rewrites its input would otherwise
    // hand the transcoder altered data.
    std::copy(frame, frame + frames[f].size, copy);
    int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
    int16_t count = 0;
    status = QV_VOICE_DecodeFrame(check, copy, pcm, &count);
    if (status != 0)
      throw Failure("'" + o.input + "' frame " + std::to_string(f + 1) + " at offset " +
                    std::to_string(frames[f].offset) + " cannot be transcoded by selector " + selector.name +
                    ": " + voice_status_text(status));
    status = QV_VOICE_TransCodeFrame(block.data(), frame);
    if (status != 0) throw Failure("transcoding frame " + std::to_string(f + 1) + " failed: " + voice_status_text(status));
    // The length is read again from the rewritten header, as the transcoded frame can differ in
    // size from the input span.
    out.insert(out.end(), frame, frame + 4 + 2 * std::size_t{frame[2]});
  }
  write_whole_file(o.output, out, o.overwrite);
  std::fprintf(o.output == "-" ? stderr : stdout, "%s: %zu frames transcoded (%s), %zu bytes\n", o.output.c_str(), frames.size(), selector.description,
              out.size());
  return 0;
}

}  // namespace vxavi
