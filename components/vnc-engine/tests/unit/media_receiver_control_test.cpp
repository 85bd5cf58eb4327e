#include "vnc_engine/media/receiver_control.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace media_receiver_control_test {

using namespace vnc_engine::media;

struct Arrival {
  std::uint32_t ssrc;
  std::uint32_t timestamp;  // 24 kHz
  std::uint64_t now;
  double fast;
  double slow;
};

void expect_estimates(const char* name, std::initializer_list<Arrival> arrivals) {
  DelayEstimator estimator;
  int step = 0;
  for (const auto& a : arrivals) {
    estimator.on_packet(a.ssrc, a.timestamp, a.now);
    EXPECT_NEAR(estimator.fast(), a.fast, 1e-9) << name << ", packet " << step;
    EXPECT_NEAR(estimator.slow(), a.slow, 1e-9) << name << ", packet " << step;
    ++step;
  }
}

TEST(DelayEstimator, KnownAnswers) {
  // Offsets 0, 10, 20 ms: the fast estimate follows, the slow one barely moves.
  expect_estimates("a growing queue", {{1, 0, 100, 0, 0},
                                       {1, 0, 150, 0, 0},  // the same timestamp again: not counted
                                       {1, 2400, 200, 0, 0},
                                       {1, 4800, 310, 1.0, 0.001},
                                       {1, 7200, 420, 2.9, 0.9999 * 0.001 + 0.002},
                                       {1, 9600, 500, 2.61, 0.9999 * (0.9999 * 0.001 + 0.002)}});
  // A packet earlier than its clock says: the slow estimate is held at the fast one, then lags.
  expect_estimates("ahead of its clock", {{1, 0, 0, 0, 0}, {1, 24000, 0, -100, -100}, {1, 48000, 2000, -90, -99.99}});
  // Bands send the same timestamps on their own SSRCs; each SSRC's first packet of one counts.
  expect_estimates("two bands", {{1, 0, 0, 0, 0}, {2, 0, 10, 1.0, 0.001}, {1, 0, 20, 1.0, 0.001}, {2, 0, 30, 1.0, 0.001}});
  expect_estimates("the timestamp wraps", {{1, 0xFFFFF000u, 0, 0, 0}, {1, 0x00000F00u, 330, -2.0 / 30, -2.0 / 30}});
  // More than 30 s from the estimates: the stream jumped, so this packet is the new base.
  expect_estimates("a jump", {{1, 0, 0, 0, 0}, {1, 2400, 40000, 0, 0}, {1, 4800, 40110, 1.0, 0.001}});
  expect_estimates("a jump back", {{1, 0, 0, 0, 0}, {1, 24000 * 31, 0, 0, 0}});
  expect_estimates("an arrival beyond 32 bits of milliseconds", {{1, 0, 0, 0, 0}, {1, 2400, 1ull << 33, 0, 0}});
}

TEST(DelayEstimator, RemembersTheLast16Ssrcs) {
  DelayEstimator estimator;
  estimator.on_packet(0, 0, 0);
  for (std::uint32_t ssrc = 1; ssrc <= 16; ++ssrc) estimator.on_packet(ssrc, 0, 0);
  EXPECT_EQ(estimator.fast(), 0);
  // SSRC 1 is still known with this timestamp; SSRC 0 fell out, so its packet counts again.
  estimator.on_packet(1, 0, 10);
  EXPECT_EQ(estimator.fast(), 0);
  estimator.on_packet(0, 0, 10);
  EXPECT_NEAR(estimator.fast(), 1.0, 1e-9);
}

TEST(ReceiverControl, ReportsEveryThirdTickOnceAPacketArrived) {
  ReceiverControl control;
  EXPECT_FALSE(control.take_due(0));
  control.on_video_packet(9, 0x123456, 5);
  std::vector<std::uint64_t> sent;
  for (std::uint64_t now = 20; now <= 200; now += 20)
    if (control.take_due(now)) sent.push_back(now);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{20, 80, 140, 200}));
  // Ticks caught up late come at once; still 50 ms apart.
  EXPECT_FALSE(control.take_due(249));
  EXPECT_TRUE(control.take_due(250));
}

TEST(ReceiverControl, FieldsFromTheLastPacket) {
  ReceiverControl control;
  for (std::uint64_t i = 0; i < 4097; ++i) control.on_video_packet(9, 0x12345678, 100);
  control.on_video_packet(9, 0x12345678 + 2400, 210);
  const auto fields = control.take_due(1000);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->last_rtp_timestamp, 0x12345678u + 2400);
  EXPECT_EQ(fields->since_last_packet_ms, 790u);
  EXPECT_EQ(fields->now_ms, 1000u);
  EXPECT_EQ(fields->video_packet_counter, 4098u);
  EXPECT_NEAR(fields->fast_delay_ms, 1.0, 1e-9);
  EXPECT_NEAR(fields->slow_delay_ms, 0.001, 1e-9);
  const auto bytes = build_rctl(5, *fields);
  EXPECT_EQ(bytes[28] << 8 | bytes[29], 2);  // the counter modulo 4096
  EXPECT_EQ(bytes[26] << 8 | bytes[27], 8);  // round(0.999 / 1000 × 8192)

  // A new tile set or group: nothing to report until the next packet, which starts the count again.
  control.reset_packet_timing();
  EXPECT_FALSE(control.take_due(2000));
  control.on_video_packet(10, 7, 2000);
  const auto after = control.take_due(2020);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->video_packet_counter, 1u);
  EXPECT_EQ(after->fast_delay_ms, 0);
  EXPECT_EQ(after->since_last_packet_ms, 20u);
}

}  // namespace media_receiver_control_test
