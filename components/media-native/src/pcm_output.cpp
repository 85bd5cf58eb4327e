#include "media_native/pcm_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "apple_media/pcm.hpp"
#include "logging/log.hpp"

namespace media_native::pcm_output {
namespace {

constexpr std::string_view kTarget = "media_native::pcm_output";
// The device's own buffer holds about 60 ms; a 10 ms period keeps the thread waking often
// enough to see the stop flag promptly.
constexpr std::uint32_t kPeriodsPerSecond = 100;

using Clock = apple_media::pcm::PcmBuffer::Clock;

// The start-up report: open waits on it; when open has given up, a late success finds it
// abandoned and the thread stops again.
struct StartReport {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> started;
  bool abandoned = false;
};

}  // namespace

struct PcmOutput::Shared {
  Shared(std::uint32_t rate, std::uint16_t channels) : buffer(rate, channels) {}
  std::mutex mutex;
  apple_media::pcm::PcmBuffer buffer;
  std::atomic<bool> stop{false};
};

namespace {

void render(const std::shared_ptr<PcmOutput::Shared>& shared, const std::shared_ptr<StartReport>& report,
            const DeviceOpener& opener, StreamFormat format) {
  logging::set_thread_name("pcm-output");
  std::unique_ptr<PcmDevice> device;
  try {
    device = opener(format);
  } catch (...) {
    device.reset();
  }
  {
    std::lock_guard lock(report->mutex);
    report->started = device != nullptr;
    if (report->abandoned) device.reset();
  }
  report->changed.notify_all();
  if (!device) return;

  const std::uint32_t frames = std::max<std::uint32_t>(format.rate / kPeriodsPerSecond, 1);
  std::vector<std::uint8_t> period(std::size_t{frames} * format.block_align());
  while (!shared->stop.load()) {
    {
      std::lock_guard lock(shared->mutex);
      shared->buffer.fill(period, Clock::now());
    }
    if (!device->write(period)) break;
  }
}

}  // namespace

PcmOutput::PcmOutput(StreamFormat format, std::shared_ptr<Shared> shared, std::thread thread)
    : format_(format), shared_(std::move(shared)), thread_(std::move(thread)) {}

std::unique_ptr<PcmOutput> PcmOutput::open(std::uint32_t rate, std::uint16_t channels) {
  return open_with(open_pulse_device, rate, channels);
}

std::unique_ptr<PcmOutput> PcmOutput::open_with(const DeviceOpener& opener, std::uint32_t rate,
                                                std::uint16_t channels, std::chrono::milliseconds start_limit) {
  const StreamFormat format{rate, std::max<std::uint16_t>(channels, 1)};
  auto shared = std::make_shared<Shared>(format.rate, format.channels);
  auto report = std::make_shared<StartReport>();
  std::thread thread;
  try {
    thread = std::thread(render, shared, report, opener, format);
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock lock(report->mutex);
  if (!report->changed.wait_for(lock, start_limit, [&] { return report->started.has_value(); })) {
    report->abandoned = true;
    lock.unlock();
    thread.detach();
    return nullptr;
  }
  const bool started = *report->started;
  lock.unlock();
  if (!started) {
    thread.join();
    return nullptr;
  }
  return std::unique_ptr<PcmOutput>(new PcmOutput(format, std::move(shared), std::move(thread)));
}

PcmOutput::~PcmOutput() {
  shared_->stop.store(true);
  if (thread_.joinable()) thread_.join();
  if (std::getenv("RFB_MEDIA_STATS") != nullptr) {
    const Counters seen = counters();
    logging::debug(kTarget, fmt::format("sink teardown: underrun_buffers={} overflow_samples={}", seen.underrun_buffers,
                                        seen.overflow_samples));
  }
}

void PcmOutput::push_samples(std::span<const std::int16_t> samples) {
  std::lock_guard lock(shared_->mutex);
  shared_->buffer.push(samples, Clock::now());
}

void PcmOutput::push_silence(std::uint64_t frames) {
  std::lock_guard lock(shared_->mutex);
  shared_->buffer.push_silence(frames, Clock::now());
}

void PcmOutput::set_volume(float left, float right) {
  std::lock_guard lock(shared_->mutex);
  shared_->buffer.set_gain(left, right);
}

PcmOutput::Counters PcmOutput::counters() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->buffer.underrun_buffers, shared_->buffer.overflow_samples, shared_->buffer.gain_left(),
          shared_->buffer.gain_right()};
}

}  // namespace media_native::pcm_output
