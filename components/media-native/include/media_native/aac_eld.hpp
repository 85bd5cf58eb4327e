// The High Performance sound: AAC-ELD units (48 kHz, stereo, 480-sample frames, a fixed
// configuration, never the host's) decoded by FDK AAC into a sound output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "media_native/decoder.hpp"
#include "media_native/pcm_output.hpp"

namespace media_native::aac_eld {

// Where decoded samples go: interleaved stereo at 48 kHz.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void push_samples(std::span<const std::int16_t> samples) = 0;
  virtual void push_silence(std::uint64_t frames) = 0;
};

using OutputOpener = std::function<std::unique_ptr<pcm_output::PcmOutput>()>;

// A sink on the computer's sound output (48 kHz stereo) that opens it on a thread of its own:
// the session's task never waits for the sound server. Samples before the output is up, or
// after it could not start (logged once), go nowhere.
std::shared_ptr<SampleSink> open_output_sink(OutputOpener opener = {});

// The FDK calls the sink makes per unit, behind a seam so that tests can refuse them.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  virtual bool fill(std::span<const std::uint8_t> unit) = 0;
  virtual bool decode_frame(std::span<std::int16_t> out) = 0;
  struct StreamInfo {
    int channels = 0;
    int frame_size = 0;
  };
  virtual StreamInfo stream_info() = 0;
};

inline constexpr std::uint8_t kAudioSpecificConfig[] = {0xF8, 0xE6, 0x50, 0x00};

// FDK AAC opened for raw units with the fixed configuration; nothing when it refuses it.
std::unique_ptr<FrameDecoder> open_fdk();

class AacEldSink final : public AudioDecoder {
 public:
  // Nothing when FDK refuses the configuration or there is no sink.
  static std::unique_ptr<AudioDecoder> open(std::shared_ptr<SampleSink> sink);
  AacEldSink(std::unique_ptr<FrameDecoder> decoder, std::shared_ptr<SampleSink> sink);

  apple_media::MediaResult<void> decode(std::span<const std::uint8_t> access_unit) override;

 private:
  std::unique_ptr<FrameDecoder> decoder_;
  std::shared_ptr<SampleSink> sink_;
  std::vector<std::int16_t> buffer_;
};

}  // namespace media_native::aac_eld
