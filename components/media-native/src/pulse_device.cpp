#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

#include "logging/log.hpp"
#include "media_native/pcm_output.hpp"

namespace media_native::pcm_output {
namespace {

constexpr pa_usec_t kTargetLength = 60'000;
constexpr pa_usec_t kStartPeriod = 10'000;

class PulseDevice final : public PcmDevice {
 public:
  explicit PulseDevice(pa_simple* stream) : stream_(stream) {}
  ~PulseDevice() override { pa_simple_free(stream_); }
  PulseDevice(const PulseDevice&) = delete;
  PulseDevice& operator=(const PulseDevice&) = delete;

  bool write(std::span<const std::uint8_t> period) override {
    int error = 0;
    if (pa_simple_write(stream_, period.data(), period.size(), &error) == 0) return true;
    logging::debug("media_native::pcm_output", "the sound server stopped taking samples",
                   {{"error", pa_strerror(error)}});
    return false;
  }

 private:
  pa_simple* stream_;
};

}  // namespace

std::unique_ptr<PcmDevice> open_pulse_device(const StreamFormat& format) {
  pa_sample_spec sample{};
  sample.format = PA_SAMPLE_S16LE;
  sample.rate = format.rate;
  if (format.channels > PA_CHANNELS_MAX) return nullptr;
  sample.channels = static_cast<std::uint8_t>(format.channels);
  if (!pa_sample_spec_valid(&sample)) return nullptr;
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLength, &sample));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Velmarquin", PA_STREAM_PLAYBACK, nullptr, "Playback", &sample, nullptr,
                                    &attributes, &error);
  if (stream == nullptr) {
    logging::debug("media_native::pcm_output", "the sound server refused the stream", {{"error", pa_strerror(error)}});
    return nullptr;
  }
  // The first write waits for the server to start the stream (about a second with a null sink,
  // seen). That wait belongs to the start: made later, by the render loop, it would let the
  // output's buffer fill to its limit meanwhile and keep the sound that far behind for good.
  const std::vector<std::uint8_t> silence(pa_usec_to_bytes(kTargetLength + kStartPeriod, &sample), 0);
  if (pa_simple_write(stream, silence.data(), silence.size(), &error) != 0) {
    logging::debug("media_native::pcm_output", "the sound server did not start the stream", {{"error", pa_strerror(error)}});
    pa_simple_free(stream);
    return nullptr;
  }
  return std::make_unique<PulseDevice>(stream);
}

}  // namespace media_native::pcm_output
