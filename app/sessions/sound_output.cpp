#include "sound_output.hpp"

#include "media_native/pcm_output.hpp"

namespace velmarquin::app {
namespace {

using media_native::pcm_output::PcmOutput;

class PcmSoundOutput final : public rdp_engine::session::SoundOutput {
 public:
  explicit PcmSoundOutput(std::unique_ptr<PcmOutput> output) : output_(std::move(output)) {}
  void push_samples(std::span<const std::int16_t> samples) override { output_->push_samples(samples); }
  void set_volume(float left, float right) override { output_->set_volume(left, right); }

 private:
  std::unique_ptr<PcmOutput> output_;
};

class PcmSoundOutputFactory final : public rdp_engine::session::SoundOutputFactory {
 public:
  std::unique_ptr<rdp_engine::session::SoundOutput> open(std::uint32_t sample_rate, std::uint16_t channels) override {
    auto output = PcmOutput::open(sample_rate, channels);
    if (!output) return nullptr;
    return std::make_unique<PcmSoundOutput>(std::move(output));
  }
};

}  // namespace

std::shared_ptr<rdp_engine::session::SoundOutputFactory> sound_output_factory() {
  return std::make_shared<PcmSoundOutputFactory>();
}

}  // namespace velmarquin::app
