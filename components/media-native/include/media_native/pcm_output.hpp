// Interleaved signed 16-bit PCM played on this computer's default sound output. Callers push
// into a playout buffer from their own threads; the "pcm-output" thread fills one device period
// at a time from it. Dropping the output stops the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace media_native::pcm_output {

struct StreamFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;  // never 0
  std::uint32_t block_align() const { return std::uint32_t{channels} * 2; }
};

// The device end, opened and written on the "pcm-output" thread only.
class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Blocks until the device has taken the period; false once the device has failed.
  virtual bool write(std::span<const std::uint8_t> period) = 0;
};

using DeviceOpener = std::function<std::unique_ptr<PcmDevice>(const StreamFormat&)>;

// The default PulseAudio server (PULSE_SERVER when set), about 60 ms of buffering on its side.
std::unique_ptr<PcmDevice> open_pulse_device(const StreamFormat& format);

inline constexpr std::chrono::milliseconds kStartLimit{5000};

class PcmOutput {
 public:
  // Nothing when the device cannot start within the limit; a late start then stops by itself.
  static std::unique_ptr<PcmOutput> open(std::uint32_t rate, std::uint16_t channels);
  static std::unique_ptr<PcmOutput> open_with(const DeviceOpener& opener, std::uint32_t rate, std::uint16_t channels,
                                              std::chrono::milliseconds start_limit = kStartLimit);

  PcmOutput(const PcmOutput&) = delete;
  PcmOutput& operator=(const PcmOutput&) = delete;
  ~PcmOutput();

  void push_samples(std::span<const std::int16_t> samples);
  void push_silence(std::uint64_t frames);
  // Gains clamped to 0..1 (not finite: 1), applied in 16.16 fixed point.
  void set_volume(float left, float right);

  const StreamFormat& format() const { return format_; }
  struct Counters {
    std::uint64_t underrun_buffers = 0;
    std::uint64_t overflow_samples = 0;
    std::int32_t gain_left = 0;
    std::int32_t gain_right = 0;
  };
  Counters counters() const;

  struct Shared;

 private:
  PcmOutput(StreamFormat format, std::shared_ptr<Shared> shared, std::thread thread);

  StreamFormat format_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace media_native::pcm_output
