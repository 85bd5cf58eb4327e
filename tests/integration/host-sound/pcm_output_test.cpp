// The PCM output on a private PulseAudio's null sink, heard on its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <thread>
#include <unistd.h>

#include "capture.hpp"
#include "media_native/pcm_output.hpp"

namespace {

using media_native::pcm_output::PcmOutput;
using namespace std::chrono_literals;

class PcmOutputOnPulse : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(capture_ = host_sound::monitor()) << "the monitor recording did not start"; }
  host_sound::Capture* capture_ = nullptr;
};

// Pushes in 20 ms pieces at the pace of playback, as a host's waves arrive.
void play(PcmOutput& output, std::uint32_t rate, const std::vector<std::int16_t>& stereo) {
  const std::size_t piece = rate / 50 * 2;
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < stereo.size(); at += piece) {
    output.push_samples(std::span(stereo).subspan(at, std::min(piece, stereo.size() - at)));
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(250ms);
}

TEST_F(PcmOutputOnPulse, PlaysTheSamplesAtTheirLevelAndRate) {
  struct Case {
    std::uint32_t rate;
    float left_gain;
  };
  for (const Case c : {Case{48000, 1.0f}, Case{44100, 0.5f}}) {
    SCOPED_TRACE(c.rate);
    const auto mark = capture_->mark();
    auto output = PcmOutput::open(c.rate, 2);
    ASSERT_TRUE(output);
    output->set_volume(c.left_gain, 1.0f);
    play(*output, c.rate, host_sound::sine(c.rate, 1000, 0.6, 8000));
    output.reset();
    const host_sound::Tone tone = host_sound::measure(capture_->since(mark));
    EXPECT_GT(tone.seconds, 0.3);
    EXPECT_NEAR(tone.frequency, 1000, 10);
    EXPECT_NEAR(tone.rms_right, 8000 / std::sqrt(2.0), 300);
    EXPECT_NEAR(tone.rms_left / tone.rms_right, c.left_gain, 0.03);
  }
}

TEST_F(PcmOutputOnPulse, WithoutASoundServerNothingOpens) {
  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmarquin-sound", 1);
  EXPECT_FALSE(PcmOutput::open(48000, 2));
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_TRUE(PcmOutput::open(48000, 2));
}

}  // namespace
