#include "vnc_engine/media/watchdog.hpp"

#include "media_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media_watchdog_test {

using namespace vnc_engine::media;

using vnc_test::media::LogCapture;

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_filter(logging::Filter::parse("vnc_engine::media=debug"));
    logging::add_sink(capture);
  }
  void TearDown() override {
    logging::remove_sink(capture);
    logging::set_filter(logging::Filter());
  }
  bool tick(std::uint64_t now) { return watchdog_tick(stats, timing, {}, 0, now); }
  std::size_t count(const std::vector<std::string>& lines, std::string_view start) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
  }

  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  MediaStats stats;
  StreamTiming timing;
};

TEST_F(Watchdog, NothingArrivingIsDeadAt10sAndSignalsEvery5s) {
  std::vector<std::uint64_t> raised;
  for (std::uint64_t now = 500; now <= 20000; now += 500) {
    if (tick(now)) raised.push_back(now);
    if (now == 500) {
      EXPECT_EQ(stats.video_packet_age_ms, 500u);
      EXPECT_FALSE(stats.stall);
    }
  }
  EXPECT_EQ(raised, (std::vector<std::uint64_t>{10000, 15000, 20000}));
  EXPECT_EQ(stats.stall, MediaStall::Dead);
  const auto lines = capture->take();
  ASSERT_EQ(count(lines, "media stream dead"), 1u);
  EXPECT_EQ(lines.front(),
            "media stream dead: no video packet and no host report on the video leg packet_age_ms=10000 "
            "report_age_ms=10000 frames_presented=0");
}

TEST_F(Watchdog, PacketsWithoutFramesStallTheDecoderUntilAFrameIsPresented) {
  timing.video_run_start = 0;
  for (std::uint64_t now = 100; now <= 5000; now += 100) {
    timing.last_video_packet = now;
    if (now % 500 == 0 && now < 5000) {
      EXPECT_FALSE(tick(now)) << now;
    }
  }
  EXPECT_TRUE(tick(5000));
  EXPECT_EQ(stats.stall, MediaStall::Decode);
  auto lines = capture->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("decode_age_ms=5000 ever_presented=false"), std::string::npos) << lines[0];

  timing.ever_presented = true;
  timing.last_presented = 5200;
  timing.last_video_packet = 5400;
  EXPECT_FALSE(tick(5500));
  EXPECT_FALSE(stats.stall);
  lines = capture->take();
  EXPECT_EQ(lines, (std::vector<std::string>{"media video resumed after a stall"}));
  EXPECT_FALSE(timing.last_stall_signal);
}

TEST_F(Watchdog, StillScreenIsQuietOncePerEpisode) {
  timing.video_run_start = 1000;
  timing.last_video_packet = 1000;
  timing.ever_presented = true;
  timing.last_presented = 1000;
  for (std::uint64_t now = 1500; now <= 7000; now += 500) {
    timing.last_video_report = now - now % 1000;
    EXPECT_FALSE(tick(now));
  }
  EXPECT_FALSE(stats.stall);
  EXPECT_EQ(count(capture->take(), "media video quiet"), 1u);

  timing.last_video_packet = 7200;
  timing.last_presented = 7200;
  for (std::uint64_t now = 7500; now <= 13000; now += 500) {
    timing.last_video_report = now - now % 1000;
    tick(now);
  }
  EXPECT_EQ(count(capture->take(), "media video quiet"), 1u);
}

TEST_F(Watchdog, Boundaries) {
  // P = 4999 and D = 4999: not stalled.
  timing.video_run_start = 1;
  timing.last_video_packet = 1;
  timing.last_video_report = 5000;
  EXPECT_FALSE(tick(5000));
  EXPECT_FALSE(stats.stall);
  // P = 5000, R = 9999: quiet, not stalled.
  timing.video_run_start = 5000;
  timing.last_video_packet = 5000;
  timing.last_video_report = 1;
  tick(10000);
  EXPECT_FALSE(stats.stall);
  EXPECT_EQ(count(capture->take(), "media video quiet"), 1u);
}

TEST_F(Watchdog, ANewGroupRestartsTheAges) {
  for (std::uint64_t now = 500; now <= 60000; now += 500) tick(now);
  ASSERT_EQ(stats.stall, MediaStall::Dead);
  capture->take();
  // The video path's new group at 60000.
  timing = StreamTiming{.last_stall_signal = timing.last_stall_signal, .stream_start = 60000, .last_progress = 60000};
  EXPECT_FALSE(tick(60500));
  EXPECT_FALSE(stats.stall);
  EXPECT_EQ(stats.video_packet_age_ms, 500u);
  EXPECT_EQ(capture->take(), (std::vector<std::string>{"media video resumed after a stall"}));
  for (std::uint64_t now = 61000; now < 70000; now += 500) EXPECT_FALSE(tick(now));
  EXPECT_TRUE(tick(70000));
  EXPECT_EQ(stats.stall, MediaStall::Dead);
}

TEST_F(Watchdog, CopiesParameterSetsAndPinholes) {
  watchdog_tick(stats, timing, {.have_vps = true, .have_sps = true, .pps_count = 1ull << 40}, 17, 100);
  EXPECT_TRUE(stats.have_vps);
  EXPECT_TRUE(stats.have_sps);
  EXPECT_EQ(stats.pps_count, UINT32_MAX);
  EXPECT_EQ(stats.pinhole_sends, 17u);
  EXPECT_EQ(stats.last_presented_age_ms, 100u);
}

}  // namespace media_watchdog_test
