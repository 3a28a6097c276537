/*
 * Looks a codec up by name and cuts 16-bit samples into its fixed blocks, each encoded by the
 * voice library into one packet payload. An unknown name, an encoder error or a block of
 * unexpected size ends in a Failure.
 */
#include "output/camera_audio.h"

#include "cli/tool.h"
#include "output/voice_modes.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

// The four audio blocks the recording decodes.
constexpr CameraAudioCodec kCameraAudioCodecs[] = {
    {"pcma", VOICE_MODE_PCMA, AUDIO_KIND_PCMA},
    {"pcmu", VOICE_MODE_PCMU, AUDIO_KIND_PCMU},
    {"g726", VOICE_MODE_G726_16, AUDIO_KIND_G726_16},
    {"ima", VOICE_MODE_IMA, AUDIO_KIND_IMA},
};

}  // namespace

const CameraAudioCodec &camera_audio_codec(const std::string &name) {
  for (const CameraAudioCodec &c : kCameraAudioCodecs)
    if (name == c.name) return c;
  throw Failure("unknown audio codec '" + name + "'; choose pcma, pcmu, g726 or ima");
}

std::vector<std::vector<uint8_t>> encode_camera_audio(const CameraAudioCodec &codec, std::vector<int16_t> samples) {
  const auto block = static_cast<std::size_t>(codec.block_samples());
  // Rounded up: with blocks of 160, 161 samples give (161 + 159) / 160 = 2 blocks and 159 zeros of
  // filling; no samples give no blocks.
  const std::size_t blocks = (samples.size() + block - 1) / block;
  samples.resize(blocks * block, 0);  // the last block filled up with silence
  // One state serves every block in turn, so it is reset once, before the loop.
  uint8_t state[VOICE_CODEC_STATE_SIZE] = {};
  uint32_t status = QV_VOICE_EncReset(state, codec.mode);
  if (status != 0) throw Failure("cannot reset the " + std::string(codec.name) + " encoder: " + voice_status_text(status));
  std::vector<std::vector<uint8_t>> payloads;
  for (std::size_t b = 0; b < blocks; ++b) {
    uint8_t frame[VOICE_MAX_FRAME_BYTES] = {};
    status = QV_VOICE_EncodeFrame(state, samples.data() + b * block, frame, static_cast<int16_t>(block));
    if (status != 0) throw Failure("encoding audio block " + std::to_string(b + 1) + " failed: " + voice_status_text(status));
    // The frame's third byte counts 16-bit words, so 80 means 160 bytes; they start behind a
    // 4-byte header, which is left out.
    const std::size_t payload = 2 * std::size_t{frame[2]};
    if (payload != static_cast<std::size_t>(codec.payload_bytes()))
      throw Failure("the " + std::string(codec.name) + " encoder gave a " + std::to_string(payload) +
                    "-byte block instead of " + std::to_string(codec.payload_bytes()));
    payloads.emplace_back(frame + 4, frame + 4 + payload);
  }
  return payloads;
}

}  // namespace vxavi
