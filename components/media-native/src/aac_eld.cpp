#include "media_native/aac_eld.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "logging/log.hpp"

#include <fdk-aac/aacdecoder_lib.h>

namespace media_native::aac_eld {
namespace {

constexpr std::size_t kBufferSamples = 3840;
constexpr std::uint64_t kFrameLength = 480;

class FdkDecoder final : public FrameDecoder {
 public:
  explicit FdkDecoder(HANDLE_AACDECODER handle) : handle_(handle) {}
  ~FdkDecoder() override { aacDecoder_Close(handle_); }

  bool fill(std::span<const std::uint8_t> unit) override {
    UCHAR* data = const_cast<UCHAR*>(unit.data());
    const UINT size = static_cast<UINT>(unit.size());
    UINT valid = size;
    return aacDecoder_Fill(handle_, &data, &size, &valid) == AAC_DEC_OK;
  }
  bool decode_frame(std::span<std::int16_t> out) override {
    return aacDecoder_DecodeFrame(handle_, out.data(), static_cast<INT>(out.size()), 0) == AAC_DEC_OK;
  }
  StreamInfo stream_info() override {
    const CStreamInfo* info = aacDecoder_GetStreamInfo(handle_);
    if (!info) return {};
    return {info->numChannels, info->frameSize};
  }

 private:
  HANDLE_AACDECODER handle_;
};

class OutputSink final : public SampleSink {
 public:
  struct State {
    std::mutex mutex;
    std::unique_ptr<pcm_output::PcmOutput> output;
    bool released = false;
  };

  explicit OutputSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~OutputSink() override {
    std::unique_ptr<pcm_output::PcmOutput> output;
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
      output = std::move(state_->output);
    }
  }

  void push_samples(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(state_->mutex);
    if (state_->output) state_->output->push_samples(samples);
  }
  void push_silence(std::uint64_t frames) override {
    std::lock_guard lock(state_->mutex);
    if (state_->output) state_->output->push_silence(frames);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<SampleSink> open_output_sink(OutputOpener opener) {
  if (!opener) opener = [] { return pcm_output::PcmOutput::open(48000, 2); };
  auto state = std::make_shared<OutputSink::State>();
  // Detached: a sound server that takes its time to answer holds only this thread.
  std::thread([state, opener = std::move(opener)] {
    auto output = opener();
    if (!output) {
      logging::warn("media_native::aac_eld", "the sound output could not start; High Performance plays without sound");
      return;
    }
    std::lock_guard lock(state->mutex);
    if (!state->released) state->output = std::move(output);
  }).detach();
  return std::make_shared<OutputSink>(std::move(state));
}

std::unique_ptr<FrameDecoder> open_fdk() {
  HANDLE_AACDECODER handle = aacDecoder_Open(TT_MP4_RAW, 1);
  if (!handle) return nullptr;
  UCHAR config[sizeof kAudioSpecificConfig];
  std::copy(std::begin(kAudioSpecificConfig), std::end(kAudioSpecificConfig), config);
  UCHAR* configs[] = {config};
  const UINT lengths[] = {sizeof config};
  if (aacDecoder_ConfigRaw(handle, configs, lengths) != AAC_DEC_OK) {
    aacDecoder_Close(handle);
    return nullptr;
  }
  aacDecoder_SetParam(handle, AAC_PCM_MIN_OUTPUT_CHANNELS, 2);
  aacDecoder_SetParam(handle, AAC_PCM_MAX_OUTPUT_CHANNELS, 2);
  return std::make_unique<FdkDecoder>(handle);
}

std::unique_ptr<AudioDecoder> AacEldSink::open(std::shared_ptr<SampleSink> sink) {
  if (!sink) return nullptr;
  auto decoder = open_fdk();
  if (!decoder) return nullptr;
  return std::make_unique<AacEldSink>(std::move(decoder), std::move(sink));
}

AacEldSink::AacEldSink(std::unique_ptr<FrameDecoder> decoder, std::shared_ptr<SampleSink> sink)
    : decoder_(std::move(decoder)), sink_(std::move(sink)), buffer_(kBufferSamples) {}

apple_media::MediaResult<void> AacEldSink::decode(std::span<const std::uint8_t> access_unit) {
  if (access_unit.empty()) return apple_media::media_error(MediaError::malformed("empty audio access unit"));
  const char* failure = nullptr;
  if (!decoder_->fill(access_unit)) {
    failure = "aac-eld fill rejected";
  } else {
    std::ranges::fill(buffer_, 0);
    if (!decoder_->decode_frame(buffer_)) {
      failure = "aac-eld decode rejected";
    } else {
      const auto info = decoder_->stream_info();
      if (info.channels != 2) {
        failure = "aac-eld unexpected channel count";
      } else {
        if (info.frame_size <= 0) {
          sink_->push_silence(kFrameLength);
        } else {
          const std::size_t count = std::min<std::size_t>(kBufferSamples, static_cast<std::size_t>(info.frame_size) * 2);
          sink_->push_samples(std::span(buffer_).first(count));
        }
        return {};
      }
    }
  }
  // The host sends four zero bytes for a frame of silence.
  if (access_unit.size() == 4 && std::ranges::all_of(access_unit, [](std::uint8_t b) { return b == 0; })) {
    sink_->push_silence(kFrameLength);
    return {};
  }
  return apple_media::media_error(MediaError::decoder(failure));
}

}  // namespace media_native::aac_eld
