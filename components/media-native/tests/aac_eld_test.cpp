#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include "aac_eld_units.hpp"
#include "media_native/aac_eld.hpp"

namespace {

using namespace media_native::aac_eld;

struct RecordingSink : SampleSink {
  std::vector<std::int16_t> samples;
  void push_samples(std::span<const std::int16_t> pushed) override { samples.insert(samples.end(), pushed.begin(), pushed.end()); }
  void push_silence(std::uint64_t frames) override { samples.insert(samples.end(), frames * 2, 0); }
};

const std::vector<std::uint8_t> kZeros = {0, 0, 0, 0};
const std::vector<std::uint8_t> kNonZero = {0, 0, 1, 0};

TEST(AacEldSink, DecodesTheHostsUnits) {
  auto sink = std::make_shared<RecordingSink>();
  auto decoder = AacEldSink::open(sink);
  ASSERT_TRUE(decoder);
  // A fresh decoder takes four zero bytes as a frame of silence.
  ASSERT_TRUE(decoder->decode(kZeros));
  EXPECT_EQ(sink->samples, std::vector<std::int16_t>(960, 0));
  sink->samples.clear();
  const auto units = media_test::encode_sine(50);
  ASSERT_EQ(units.size(), 50u);
  for (const auto& unit : units) ASSERT_TRUE(decoder->decode(unit));
  ASSERT_EQ(sink->samples.size(), 50u * 960);
  double energy = 0;
  for (std::size_t i = 960 * 10; i < sink->samples.size(); ++i) energy += double(sink->samples[i]) * sink->samples[i];
  const double rms = std::sqrt(energy / double(sink->samples.size() - 960 * 10));
  EXPECT_NEAR(20 * std::log10(rms / (8000 / std::sqrt(2.0))), 0.0, 1.0);
  EXPECT_EQ(decoder->decode({}).error().text(), "malformed empty audio access unit");
}

// The four FDK answers the sink cannot use; four zero bytes still play as silence.
struct ScriptedDecoder : FrameDecoder {
  bool fill_ok = true, decode_ok = true;
  StreamInfo info{2, 480};
  bool fill(std::span<const std::uint8_t>) override { return fill_ok; }
  bool decode_frame(std::span<std::int16_t> out) override {
    std::fill(out.begin(), out.end(), std::int16_t{7});
    return decode_ok;
  }
  StreamInfo stream_info() override { return info; }
};

TEST(AacEldSink, RefusalsAndTheSilentUnit) {
  struct Case {
    const char* name;
    bool fill_ok, decode_ok;
    FrameDecoder::StreamInfo info;
    const char* failure;  // of a non-zero 4-byte unit; nullptr: success
  };
  const Case cases[] = {
      {"fill refused", false, true, {2, 480}, "media decoder: aac-eld fill rejected"},
      {"decode refused", true, false, {2, 480}, "media decoder: aac-eld decode rejected"},
      {"one channel", true, true, {1, 480}, "media decoder: aac-eld unexpected channel count"},
      {"frame size 0", true, true, {2, 0}, nullptr},
  };
  for (const Case& c : cases) {
    auto scripted = std::make_unique<ScriptedDecoder>();
    scripted->fill_ok = c.fill_ok;
    scripted->decode_ok = c.decode_ok;
    scripted->info = c.info;
    auto sink = std::make_shared<RecordingSink>();
    AacEldSink decoder(std::move(scripted), sink);
    ASSERT_TRUE(decoder.decode(kZeros)) << c.name;
    EXPECT_EQ(sink->samples, std::vector<std::int16_t>(960, 0)) << c.name;
    sink->samples.clear();
    auto other = decoder.decode(kNonZero);
    if (c.failure) {
      ASSERT_FALSE(other) << c.name;
      EXPECT_EQ(other.error().text(), c.failure);
      EXPECT_TRUE(sink->samples.empty()) << c.name;
    } else {
      EXPECT_TRUE(other) << c.name;
      EXPECT_EQ(sink->samples.size(), 960u) << c.name;
    }
  }
  // A frame of 480 pushes 960 decoded samples.
  auto sink = std::make_shared<RecordingSink>();
  AacEldSink decoder(std::make_unique<ScriptedDecoder>(), sink);
  ASSERT_TRUE(decoder.decode(kNonZero));
  EXPECT_EQ(sink->samples, std::vector<std::int16_t>(960, 7));
}

// The session's task never waits for the sound server: the sink is there at once and takes
// samples into nothing until the output is up.
TEST(AacEldOutputSink, NeverWaitsForTheSoundServer) {
  auto answer = std::make_shared<std::promise<void>>();
  auto answered = answer->get_future().share();
  auto started = std::chrono::steady_clock::now();
  auto sink = open_output_sink([answered]() -> std::unique_ptr<media_native::pcm_output::PcmOutput> {
    answered.wait();
    return nullptr;
  });
  ASSERT_TRUE(sink);
  const std::int16_t samples[4] = {1, 2, 3, 4};
  sink->push_samples(samples);
  sink->push_silence(480);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  sink.reset();
  answer->set_value();
}

}  // namespace
