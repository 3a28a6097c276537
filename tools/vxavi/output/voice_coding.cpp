/*
 * Runs voice frames through the library's engines one after the other, each engine keeping its
 * state in a byte block that lives for the whole call. Encoding and transcoding also run a second,
 * separate decoder over copies of the frames, to catch a bad frame without disturbing the data
 * that goes out. The frame size comes from voice_frame_samples and must be above zero before
 * encode_voice divides by it. Any refused frame ends the call with a Failure, so no partial result
 * is returned.
 */
#include "output/voice_coding.h"

#include <algorithm>

#include "cli/tool.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

// Room for the largest frame a decoder may rewrite in place and for the two words the DVI4
// transcoder adds.
constexpr std::size_t kFrameRoom = VOICE_MAX_FRAME_BYTES + 4;

}  // namespace

// Zero and negative requests both select the mode's own count; only the upper limit is refused.
int voice_frame_samples(const ModeInfo &mode, int requested) {
  const int n = requested > 0 ? requested : mode.default_frame_samples;
  if (n > VOICE_MAX_SAMPLES) throw Failure("--frame-samples must be 1 to " + std::to_string(VOICE_MAX_SAMPLES));
  return n;
}

EncodedVoice encode_voice(const ModeInfo &mode, std::vector<int16_t> samples, int n) {
  EncodedVoice out;
  // Taken before the padding, so that the caller can tell real samples from silence.
  out.samples = samples.size();
  // The last frame is filled up with silence so that it decodes like every other.
  out.frames = (out.samples + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
  // 1000 samples at 160 a frame make (1000 + 159) / 160 = 7 frames, so 120 zeros are added. No
  // samples make no frames, and the result stays empty.
  samples.resize(out.frames * static_cast<std::size_t>(n), 0);

  uint8_t enc[VOICE_CODEC_STATE_SIZE] = {};
  uint8_t probe[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_EncReset(enc, mode.number);
  if (status != 0) throw Failure("cannot reset the " + std::string(mode.name) + " encoder: " + voice_status_text(status));

  for (std::size_t f = 0; f < out.frames; ++f) {
    uint8_t frame[kFrameRoom] = {};
    status = QV_VOICE_EncodeFrame(enc, samples.data() + f * static_cast<std::size_t>(n), frame, static_cast<int16_t>(n));
    if (status != 0) throw Failure("encoding frame " + std::to_string(f + 1) + " failed: " + voice_status_text(status));
    // The third byte counts what follows the first four bytes, in units of two bytes: 80 there
    // means a frame of 164 bytes.
    const std::size_t size = 4 + 2 * std::size_t{frame[2]};
    // One trial is enough for the frame size, since every frame is encoded with the same n.
    if (f == 0) {
      // A frame size whose frames the decoder refuses, or that leaves samples out, is a mistake
      // better caught now than when the file is played.
      uint8_t copy[kFrameRoom];
      // The decoder may rewrite what it reads, so it gets a copy and the encoded frame is stored
      // untouched.
      std::copy(frame, frame + size, copy);
      int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
      int16_t count = 0;
      QV_VOICE_DecReset(probe, mode.number);
      status = QV_VOICE_DecodeFrame(probe, copy, pcm, &count);
      if (status != 0)
        throw Failure(std::to_string(n) + "-sample frames of mode " + mode.name +
                      " are refused by its decoder (" + voice_status_text(status) +
                      "); G.711, G.726 and g726-16-alt decoders take 80 to 480 samples in steps of 80");
      if (count != n)
        warn(std::to_string(n) + "-sample frames of mode " + mode.name + " carry " + std::to_string(count) +
             " samples each; the rest of every frame is lost");
    }
    out.bytes.insert(out.bytes.end(), frame, frame + size);
  }
  return out;
}

std::vector<int16_t> decode_voice(const ModeInfo &mode, VoiceFrameFile in, const std::string &path) {
  uint8_t dec[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_DecReset(dec, mode.number);
  if (status != 0) throw Failure("cannot reset the " + std::string(mode.name) + " decoder: " + voice_status_text(status));
  std::vector<int16_t> samples;
  for (std::size_t f = 0; f < in.frames.size(); ++f) {
    int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
    int16_t count = 0;
    // The state carries over from frame to frame, so frames must be decoded in file order. A
    // rewrite in place touches only this function's own copy of the file, since it was passed by
    // value.
    status = QV_VOICE_DecodeFrame(dec, in.bytes.data() + in.frames[f].offset, pcm, &count);
    if (status != 0)
      throw Failure("'" + path + "' frame " + std::to_string(f + 1) + " at offset " +
                    std::to_string(in.frames[f].offset) + " is not a " + mode.name + " frame: " +
                    voice_status_text(status));
    samples.insert(samples.end(), pcm, pcm + count);
  }
  return samples;
}

std::vector<uint8_t> transcode_voice(const ModeInfo &selector, const VoiceFrameFile &in, const std::string &path) {
  const int16_t input_mode = static_cast<int16_t>(selector.number - 32);  // 97..100 -> 65..68
  std::vector<uint8_t> block(VOICE_TRANSCODE_STATE_SIZE, 0);
  uint8_t check[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_TransCodeReset(block.data(), selector.number);
  if (status != 0) throw Failure("cannot reset the transcoder: " + voice_status_text(status));
  QV_VOICE_DecReset(check, input_mode);

  std::vector<uint8_t> out;
  for (std::size_t f = 0; f < in.frames.size(); ++f) {
    uint8_t frame[kFrameRoom] = {};
    std::copy_n(in.bytes.data() + in.frames[f].offset, in.frames[f].size, frame);
    uint8_t copy[kFrameRoom];
    // Both engines need the frame as read: the checking decoder may alter its copy, and the
    // transcoder then works on the other in place.
    std::copy(frame, frame + in.frames[f].size, copy);
    int16_t pcm[VOICE_MAX_SAMPLES + 1] = {};
    int16_t count = 0;
    status = QV_VOICE_DecodeFrame(check, copy, pcm, &count);
    if (status != 0)
      throw Failure("'" + path + "' frame " + std::to_string(f + 1) + " at offset " +
                    std::to_string(in.frames[f].offset) + " cannot be transcoded by selector " + selector.name +
                    ": " + voice_status_text(status));
    status = QV_VOICE_TransCodeFrame(block.data(), frame);
    if (status != 0) throw Failure("transcoding frame " + std::to_string(f + 1) + " failed: " + voice_status_text(status));
    // The length is read again from the header after transcoding, because the frame may have grown
    // and its input size no longer holds.
    out.insert(out.end(), frame, frame + 4 + 2 * std::size_t{frame[2]});
  }
  return out;
}

}  // namespace vxavi
