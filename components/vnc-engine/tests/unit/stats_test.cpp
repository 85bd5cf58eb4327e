#include <gtest/gtest.h>

#include <limits>

#include "vnc_engine/session/stats.hpp"

namespace stats_test {

using namespace std::chrono_literals;
using session_core::EncodingCount;
using session_core::SessionSnapshot;
using vnc_engine::session::stats::Clock;
using vnc_engine::session::stats::per_second;
using vnc_engine::session::stats::RateMeter;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RatePerSecond, Table) {
  struct Case {
    std::uint64_t current, baseline, elapsed, rate;
  };
  const Case cases[] = {
      {3000, 0, 1'500'000, 2000},
      {5000, 2000, 1'500'000, 2000},
      {1999, 0, 1'000'000, 1999},
      {10, 20, 1'000'000, 0},        // shrank
      {10, 0, 0, 0},                 // empty interval
      {kMax, 0, 1'000'000, kMax},     // exactly fits
      {kMax, 0, 1, kMax},            // beyond 64 bits
      {kMax / 2, 0, 499'999, kMax},  // just beyond
      {1, 0, 3'000'000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(per_second(c.current, c.baseline, c.elapsed), c.rate)
        << c.current << " - " << c.baseline << " over " << c.elapsed;
  }
}

TEST(RatePerSecond, OnlyPixelEncodingsAreRated) {
  using vnc_engine::session::stats::is_pixel_encoding;
  for (std::int32_t e : {0, 1, 5, 16, 1000, 1001, 1002, 1011}) EXPECT_TRUE(is_pixel_encoding(e)) << e;
  for (std::int32_t e : {-1, -223, -239, 17, 999, 1003, 1010, 1012, 1103}) EXPECT_FALSE(is_pixel_encoding(e)) << e;
}

class RateMeterTest : public ::testing::Test {
 protected:
  SessionSnapshot snapshot;
  Clock::time_point start = Clock::time_point{} + 100s;
};

TEST_F(RateMeterTest, RatesOverTheElapsedInterval) {
  snapshot.bytes_received = 1000;
  snapshot.decode_micros = 50;
  RateMeter meter(snapshot, 400, start);
  snapshot.bytes_received = 4000;
  snapshot.decode_micros = 50 + 150'000;
  meter.tick(snapshot, 400 + 600, start + 1500ms);
  EXPECT_EQ(snapshot.receive_rate, 2000u);
  EXPECT_EQ(snapshot.send_rate, 400u);
  EXPECT_EQ(snapshot.decode_load, 100'000u);

  // The meter rolled forward: the next second rates only what came since.
  snapshot.bytes_received = 4500;
  meter.tick(snapshot, 1000, start + 2500ms);
  EXPECT_EQ(snapshot.receive_rate, 500u);
  EXPECT_EQ(snapshot.send_rate, 0u);
  EXPECT_EQ(snapshot.decode_load, 0u);
}

TEST_F(RateMeterTest, SameInstantOrClockBackwardsGivesZeroAndKeepsEncodings) {
  snapshot.encoding_stats = {{5, 0}};
  RateMeter meter(snapshot, 0, start);
  snapshot.encoding_stats = {{8, 0}};
  snapshot.bytes_received = 10;
  meter.tick(snapshot, 10, start + 1s);
  ASSERT_EQ(snapshot.recent_encodings, (std::vector<EncodingCount>{{3, 0}}));

  snapshot.bytes_received = 20;
  snapshot.encoding_stats = {{9, 0}};
  meter.tick(snapshot, 20, start + 1s);
  EXPECT_EQ(snapshot.receive_rate, 0u);
  EXPECT_EQ(snapshot.send_rate, 0u);
  EXPECT_EQ(snapshot.recent_encodings, (std::vector<EncodingCount>{{1, 0}}));
  meter.tick(snapshot, 30, start);
  EXPECT_EQ(snapshot.send_rate, 0u);
}

TEST_F(RateMeterTest, CounterBelowBaselineRatesZero) {
  snapshot.bytes_received = 5000;
  RateMeter meter(snapshot, 9000, start);
  snapshot.bytes_received = 100;
  meter.tick(snapshot, 10, start + 1s);
  EXPECT_EQ(snapshot.receive_rate, 0u);
  EXPECT_EQ(snapshot.send_rate, 0u);
}

TEST_F(RateMeterTest, RecentEncodingsListGrowthOfPixelEncodingsInListOrder) {
  snapshot.encoding_stats = {{10, 16}, {4, -239}, {2, 7}};
  RateMeter meter(snapshot, 0, start);
  // 7 grew, -239 (a pseudo-encoding) grew, 16 did not, 5 and 1011 are new, 17 and 999 are not
  // pixel encodings.
  snapshot.encoding_stats = {{10, 16}, {9, -239}, {6, 7}, {3, 5}, {7, 17}, {2, 999}, {1, 1011}};
  meter.tick(snapshot, 0, start + 1s);
  EXPECT_EQ(snapshot.recent_encodings, (std::vector<EncodingCount>{{4, 7}, {3, 5}, {1, 1011}}));

  // A quiet tick keeps the list; a count that went down is no growth.
  snapshot.encoding_stats = {{1, 16}, {9, -239}, {6, 7}};
  meter.tick(snapshot, 0, start + 2s);
  EXPECT_EQ(snapshot.recent_encodings, (std::vector<EncodingCount>{{4, 7}, {3, 5}, {1, 1011}}));

  snapshot.encoding_stats = {{2, 16}, {9, -239}, {6, 7}};
  meter.tick(snapshot, 0, start + 3s);
  EXPECT_EQ(snapshot.recent_encodings, (std::vector<EncodingCount>{{1, 16}}));
}

TEST_F(RateMeterTest, MediaRatesWhileMediaStatsExist) {
  RateMeter meter(snapshot, 0, start);
  snapshot.media_rates = std::array<std::uint64_t, 3>{1, 2, 3};
  meter.tick(snapshot, 0, start + 1s);
  EXPECT_FALSE(snapshot.media_rates);

  // Media that appeared since the last tick is rated from zero.
  snapshot.media_stats = vnc_engine::media::MediaStats{.video_bytes = 2000, .frames_presented = 60, .audio_bytes = 50};
  meter.tick(snapshot, 0, start + 3s);
  ASSERT_TRUE(snapshot.media_rates);
  EXPECT_EQ(*snapshot.media_rates, (std::array<std::uint64_t, 3>{1000, 25, 30}));

  snapshot.media_stats = vnc_engine::media::MediaStats{.video_bytes = 3000, .frames_presented = 90, .audio_bytes = 50};
  meter.tick(snapshot, 0, start + 4s);
  EXPECT_EQ(*snapshot.media_rates, (std::array<std::uint64_t, 3>{1000, 0, 30}));

  snapshot.media_stats.reset();
  meter.tick(snapshot, 0, start + 5s);
  EXPECT_FALSE(snapshot.media_rates);
}

// The tick is published only when it has something new to show: a static session, once its rates
// have fallen to zero, ticks without a change; any total that moves, in or out, is a change.
TEST_F(RateMeterTest, TickSaysWhetherAnyFigureChanged) {
  snapshot.bytes_received = 1000;
  RateMeter meter(snapshot, 100, start);
  snapshot.bytes_received = 3000;
  EXPECT_TRUE(meter.tick(snapshot, 100, start + 1s));   // bytes came
  EXPECT_TRUE(meter.tick(snapshot, 100, start + 2s));   // the rate fell to zero
  EXPECT_FALSE(meter.tick(snapshot, 100, start + 3s));  // nothing since
  EXPECT_FALSE(meter.tick(snapshot, 100, start + 4s));

  struct Case {
    const char* what;
    void (*change)(SessionSnapshot&);
    std::uint64_t written;
  };
  const Case cases[] = {
      {"bytes sent", [](SessionSnapshot&) {}, 101},
      {"bytes received", [](SessionSnapshot& s) { s.bytes_received += 1; }, 100},
      {"decode time", [](SessionSnapshot& s) { s.decode_micros += 1; }, 100},
      {"a pseudo-encoding counted", [](SessionSnapshot& s) { s.encoding_stats.push_back({1, -239}); }, 100},
      {"media appeared", [](SessionSnapshot& s) { s.media_stats = vnc_engine::media::MediaStats{}; }, 100},
  };
  auto at = start + 10s;
  for (const auto& c : cases) {
    SessionSnapshot quiet = snapshot;
    RateMeter fresh(quiet, 100, at);
    ASSERT_FALSE(fresh.tick(quiet, 100, at + 1s)) << c.what;
    c.change(quiet);
    EXPECT_TRUE(fresh.tick(quiet, c.written, at + 2s)) << c.what;
    at += 10s;
  }
}

}  // namespace stats_test
