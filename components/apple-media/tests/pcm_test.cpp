#include "apple_media/pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using apple_media::pcm::PcmBuffer;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const PcmBuffer::Clock::time_point t0{};

std::vector<std::int16_t> read_samples(const Bytes& bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  return out;
}

TEST(PcmBuffer, SizesFollowTheRateInWholeFrames) {
  const struct {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t capacity, threshold, kept_channels;
  } cases[] = {{48000, 2, 46080, 11520, 2}, {44100, 2, 42336, 10584, 2}, {48000, 0, 23040, 5760, 1}, {2, 1, 0, 0, 1}};
  for (const auto& c : cases) {
    const PcmBuffer buffer(c.rate, c.channels);
    EXPECT_EQ(buffer.capacity(), c.capacity) << c.rate;
    EXPECT_EQ(buffer.start_threshold(), c.threshold) << c.rate;
    EXPECT_EQ(buffer.channels(), c.kept_channels) << c.rate;
  }
}

TEST(PcmBuffer, OnlyWholeFramesAreKeptAndTheNewestStay) {
  PcmBuffer buffer(48000, 2);
  buffer.push(std::vector<std::int16_t>{1}, t0);
  EXPECT_EQ(buffer.buffered(), 0u);
  // No first push was recorded: 120 ms later nothing starts.
  Bytes out(8, 0xAA);
  buffer.fill(out, t0 + 1s);
  EXPECT_EQ(out, Bytes(8, 0));
  EXPECT_FALSE(buffer.started());

  buffer.push(std::vector<std::int16_t>{1, 2, 3}, t0);
  EXPECT_EQ(buffer.buffered(), 2u);
  std::vector<std::int16_t> many(48000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int16_t>(i);
  PcmBuffer full(48000, 2);
  full.push(many, t0);
  EXPECT_EQ(full.buffered(), 46080u);
  EXPECT_EQ(full.overflow_samples, 1920u);
  Bytes first(4);
  full.fill(first, t0);
  EXPECT_EQ(read_samples(first), (std::vector<std::int16_t>{1920, 1921}));
  // A push over the capacity onto buffered samples drops all of them and its own oldest.
  full.push(many, t0);
  EXPECT_EQ(full.buffered(), 46080u);
  EXPECT_EQ(full.overflow_samples, 1920u + 46078u + 1920u);
  full.fill(first, t0);
  EXPECT_EQ(read_samples(first), (std::vector<std::int16_t>{1920, 1921}));

  PcmBuffer silent(48000, 2);
  silent.push_silence(std::numeric_limits<std::uint64_t>::max(), t0);
  EXPECT_EQ(silent.buffered(), 46080u);
}

TEST(PcmBuffer, PlaybackWaitsForItsThresholdOrTheTimeAndStopsWhenDry) {
  PcmBuffer buffer(48000, 2);
  buffer.push(std::vector<std::int16_t>{7, 8}, t0);
  Bytes out(9, 0xAA);
  buffer.fill(out, t0 + 119ms);
  EXPECT_EQ(out, Bytes(9, 0));
  EXPECT_EQ(buffer.underrun_buffers, 0u);

  out.assign(9, 0xAA);
  buffer.fill(out, t0 + 120ms);
  EXPECT_EQ(out, (Bytes{7, 0, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(buffer.underrun_buffers, 1u);
  EXPECT_FALSE(buffer.started());
  // Waiting again: a new push starts a new wait.
  buffer.push(std::vector<std::int16_t>{5, 6}, t0 + 200ms);
  out.assign(4, 0xAA);
  buffer.fill(out, t0 + 250ms);
  EXPECT_EQ(out, Bytes(4, 0));

  // An odd length: whole samples, then a zero byte.
  PcmBuffer ready(1000, 1);
  ready.push(std::vector<std::int16_t>(200, 0x0102), t0);
  Bytes odd(5, 0xAA);
  ready.fill(odd, t0);
  EXPECT_EQ(odd, (Bytes{2, 1, 2, 1, 0}));
}

TEST(PcmBuffer, GainsAreSixteenSixteenPerChannel) {
  PcmBuffer buffer(48000, 3);
  buffer.set_gain(std::nanf(""), 2.0f);
  EXPECT_EQ(buffer.gain_left(), 65536);
  EXPECT_EQ(buffer.gain_right(), 65536);
  buffer.set_gain(0.5f, -1.0f);
  EXPECT_EQ(buffer.gain_left(), 32768);
  EXPECT_EQ(buffer.gain_right(), 0);
  // Channel 2 takes the larger gain.
  const std::vector<std::int16_t> frame(600 * 3, -1000);
  buffer.push(frame, t0);
  Bytes out(12);
  buffer.fill(out, t0 + 1s);
  EXPECT_EQ(read_samples(out), (std::vector<std::int16_t>{-500, 0, -500, -500, 0, -500}));

  PcmBuffer unity(1000, 2);
  const std::vector<std::int16_t> pushed{-32768, 32767, 12345, -1};
  unity.push(std::vector<std::int16_t>(240, 0), t0);
  unity.push(pushed, t0);
  Bytes skip(480);
  unity.fill(skip, t0);
  Bytes got(8);
  unity.fill(got, t0);
  EXPECT_EQ(read_samples(got), pushed);
}

}  // namespace
