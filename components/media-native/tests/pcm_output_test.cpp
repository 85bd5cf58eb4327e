#include "media_native/pcm_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace {

using media_native::pcm_output::PcmDevice;
using media_native::pcm_output::PcmOutput;
using media_native::pcm_output::StreamFormat;
using namespace std::chrono_literals;

// What the fake device saw, shared with the test after the output is gone.
struct DeviceLog {
  std::mutex mutex;
  std::vector<StreamFormat> opened;
  std::vector<std::uint8_t> written;
  std::atomic<int> writes{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> fail_writes{false};
};

class FakeDevice final : public PcmDevice {
 public:
  explicit FakeDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
  ~FakeDevice() override { log_->closed = true; }
  bool write(std::span<const std::uint8_t> period) override {
    if (log_->fail_writes) return false;
    {
      std::lock_guard lock(log_->mutex);
      log_->written.insert(log_->written.end(), period.begin(), period.end());
    }
    ++log_->writes;
    std::this_thread::sleep_for(1ms);  // a device takes its periods at its own pace
    return true;
  }

 private:
  std::shared_ptr<DeviceLog> log_;
};

media_native::pcm_output::DeviceOpener fake_opener(const std::shared_ptr<DeviceLog>& log) {
  return [log](const StreamFormat& format) -> std::unique_ptr<PcmDevice> {
    {
      std::lock_guard lock(log->mutex);
      log->opened.push_back(format);
    }
    return std::make_unique<FakeDevice>(log);
  };
}

template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

class Messages final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "media_native::pcm_output") return;
    std::lock_guard lock(mutex);
    lines.emplace_back(record.message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(PcmOutput, ZeroChannelsOpenAMonoStreamOnItsOwnThread) {
  auto log = std::make_shared<DeviceLog>();
  std::string thread;
  auto output = PcmOutput::open_with(
      [&](const StreamFormat& format) {
        thread = logging::thread_name();
        return fake_opener(log)(format);
      },
      48000, 0);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->format().channels, 1);
  EXPECT_EQ(thread, "pcm-output");
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->opened.size(), 1u);
  EXPECT_EQ(log->opened[0].rate, 48000u);
  EXPECT_EQ(log->opened[0].channels, 1);
}

TEST(PcmOutput, VolumeIsClampedIntoFixedPoint) {
  struct Case {
    float left, right;
    std::int32_t fixed_left, fixed_right;
  };
  const Case cases[] = {
      {2.5f, std::numeric_limits<float>::quiet_NaN(), 65536, 65536},
      {-0.5f, std::numeric_limits<float>::infinity(), 0, 65536},
      {0.5f, 0.25f, 32768, 16384},
  };
  auto output = PcmOutput::open_with(fake_opener(std::make_shared<DeviceLog>()), 44100, 2);
  ASSERT_TRUE(output);
  for (const Case& c : cases) {
    output->set_volume(c.left, c.right);
    EXPECT_EQ(output->counters().gain_left, c.fixed_left) << c.left;
    EXPECT_EQ(output->counters().gain_right, c.fixed_right) << c.right;
  }
}

TEST(PcmOutput, PushedSamplesReachTheDeviceThroughTheGains) {
  auto log = std::make_shared<DeviceLog>();
  auto output = PcmOutput::open_with(fake_opener(log), 1000, 2);
  ASSERT_TRUE(output);
  output->set_volume(0.5f, 1.0f);
  // 120 ms at 1000 Hz starts playback at once.
  std::vector<std::int16_t> samples;
  for (int frame = 0; frame < 120; ++frame) samples.insert(samples.end(), {1000, -1000});
  output->push_samples(samples);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    return std::find(log->written.begin(), log->written.end(), 0xF4) != log->written.end();
  }));
  output.reset();
  std::lock_guard lock(log->mutex);
  const auto first = std::find(log->written.begin(), log->written.end(), 0xF4) - log->written.begin();
  ASSERT_EQ(first % 4, 0);
  // Left 1000 halved to 500 (0x01F4), right -1000 (0xFC18) unchanged.
  EXPECT_EQ(std::vector<std::uint8_t>(log->written.begin() + first, log->written.begin() + first + 8),
            (std::vector<std::uint8_t>{0xF4, 0x01, 0x18, 0xFC, 0xF4, 0x01, 0x18, 0xFC}));
}

TEST(PcmOutput, ADeviceThatCannotStartGivesNothing) {
  auto log = std::make_shared<DeviceLog>();
  EXPECT_FALSE(PcmOutput::open_with([](const StreamFormat&) { return std::unique_ptr<PcmDevice>(); }, 48000, 2));
  EXPECT_FALSE(PcmOutput::open_with(
      [](const StreamFormat&) -> std::unique_ptr<PcmDevice> { throw std::runtime_error("no device"); }, 48000, 2));
}

TEST(PcmOutput, AStartPastTheLimitGivesNothingAndTheLateDeviceIsClosedAgain) {
  auto log = std::make_shared<DeviceLog>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto slow = [log, release](const StreamFormat& format) {
    while (!*release) std::this_thread::sleep_for(1ms);
    return fake_opener(log)(format);
  };
  EXPECT_FALSE(PcmOutput::open_with(slow, 48000, 2, 20ms));
  *release = true;
  EXPECT_TRUE(eventually([&] { return log->closed.load(); }));
  EXPECT_EQ(log->writes, 0);
}

TEST(PcmOutput, AFailingDeviceStopsPlayingButTakesPushesUntilTeardown) {
  auto log = std::make_shared<DeviceLog>();
  auto output = PcmOutput::open_with(fake_opener(log), 48000, 2);
  ASSERT_TRUE(output);
  log->fail_writes = true;
  ASSERT_TRUE(eventually([&] { return log->closed.load(); }));
  output->push_samples(std::vector<std::int16_t>(96, 7));
  output->push_silence(10);
  output.reset();
}

TEST(PcmOutput, TeardownLogsTheCountersOnlyWithMediaStats) {
  auto messages = std::make_shared<Messages>();
  logging::add_sink(messages);
  const auto previous = logging::current_filter();
  logging::set_filter(logging::Filter::parse("debug"));
  ::unsetenv("RFB_MEDIA_STATS");
  PcmOutput::open_with(fake_opener(std::make_shared<DeviceLog>()), 48000, 2).reset();
  ::setenv("RFB_MEDIA_STATS", "", 1);
  auto output = PcmOutput::open_with(fake_opener(std::make_shared<DeviceLog>()), 1000, 1);
  ASSERT_TRUE(output);
  output->push_silence(2000);  // 1.5 s beyond the 480 ms kept
  output.reset();
  ::unsetenv("RFB_MEDIA_STATS");
  logging::set_filter(previous);
  logging::remove_sink(messages);
  std::lock_guard lock(messages->mutex);
  ASSERT_EQ(messages->lines.size(), 1u);
  EXPECT_TRUE(messages->lines[0].starts_with("sink teardown: underrun_buffers=")) << messages->lines[0];
  EXPECT_NE(messages->lines[0].find("overflow_samples=1520"), std::string::npos) << messages->lines[0];
}

}  // namespace
