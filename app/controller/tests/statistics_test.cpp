#include "velmarquin/app/statistics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmarquin::app {
namespace statistics_test {

TEST(ShareSummary, LargestFirstRoundedToTheNearestPercent) {
  const std::pair<std::vector<ShareEntry>, std::string> cases[] = {
      {{{"A", 3}, {"B", 1}}, "A 75%, B 25%"},
      {{{"A", 1}, {"B", 2}}, "B 67%, A 33%"},
      {{{"Tight", 1}, {"ZRLE", 1}}, "Tight 50%, ZRLE 50%"},  // ties keep their order
      {{{"A", 1}, {"B", 7}}, "B 88%, A 13%"},                 // 12.5 rounds up
      {{{"A", 0}, {"B", 0}}, ""},
      {{}, ""},
      {{{"A", std::numeric_limits<std::uint64_t>::max()}, {"B", std::numeric_limits<std::uint64_t>::max()}},
       "A 50%, B 50%"},
  };
  for (const auto& [entries, want] : cases) EXPECT_EQ(format_share_summary(entries), want);
}

TEST(Statistics, HighPerformanceFigures) {
  MediaFigures media;
  media.tiles = 4;
  media.units_per_second = 118;  // 29.5 per tile rounds to 30
  media.video_bytes_per_second = 1'250'000;
  media.audio_bytes_per_second = 8'000;
  media.keyframe_requests = 3;
  media.h264 = true;
  media.audio_active = true;
  media.picture_width = 3840;
  media.picture_height = 2160;
  const auto s = media_statistics(media);
  EXPECT_EQ(s.kind, SessionStatistics::Kind::HighPerformance);
  EXPECT_EQ(s.frame_rate, 30);
  EXPECT_EQ(s.video_kbps, 10'000);
  EXPECT_EQ(s.audio_kbps, 64);
  EXPECT_EQ(s.keyframe_requests, 3);
  EXPECT_TRUE(s.h264);
  EXPECT_TRUE(s.has_audio);
  EXPECT_EQ(s.width, 3840);
  EXPECT_EQ(s.codecs, "");

  media.tiles = 0;  // counts as one tile
  EXPECT_EQ(media_statistics(media).frame_rate, 118);
}

TEST(Statistics, VncAndRdpTraffic) {
  TrafficFigures traffic{1920, 1080, 250'000, 12'499, {{"ZRLE", 1}, {"Tight", 3}}};
  const auto vnc = vnc_statistics(traffic, 42'999);
  EXPECT_EQ(vnc.kind, SessionStatistics::Kind::Vnc);
  EXPECT_EQ(vnc.received_kbps, 2000);
  EXPECT_EQ(vnc.sent_kbps, 99);
  EXPECT_EQ(vnc.decode_ms_per_second, 42);
  EXPECT_EQ(vnc.codecs, "Tight 75%, ZRLE 25%");
  EXPECT_FALSE(vnc.has_audio);

  const auto rdp = rdp_statistics(traffic, SoundFormat{44100, 2});
  EXPECT_EQ(rdp.kind, SessionStatistics::Kind::Rdp);
  EXPECT_TRUE(rdp.has_audio);
  EXPECT_EQ(rdp.audio_sample_rate, 44100);
  EXPECT_EQ(rdp.audio_channels, 2);
  EXPECT_EQ(rdp.decode_ms_per_second, 0);
  EXPECT_FALSE(rdp_statistics(traffic, std::nullopt).has_audio);
}

TEST(Statistics, NumbersSaturate) {
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturated_i32(kHuge), 2147483647);
  EXPECT_EQ(kbit_per_second(kHuge), 2147483647);
  MediaFigures media;
  media.units_per_second = kHuge;
  media.tiles = 1;
  EXPECT_EQ(media_statistics(media).frame_rate, 2147483647);
}

}  // namespace statistics_test
}  // namespace velmarquin::app
