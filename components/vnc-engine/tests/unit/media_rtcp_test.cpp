#include "vnc_engine/media/rtcp.hpp"

#include <gtest/gtest.h>

namespace media_rtcp_test {

using namespace vnc_engine::media;
using namespace std::chrono_literals;

Bytes head(const Bytes& packet, std::size_t n) { return Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n)); }

TEST(MediaRtcp, ReceiverReportsHoldAtMost31Blocks) {
  const std::vector<ReportBlock> three{{1, 0x10005, 0xAABBCCDD, 65536}, {2, 0, 0, 0}, {3, 0, 0, 0}};
  const Bytes report = build_receiver_report(0x01020304, three);
  ASSERT_EQ(report.size(), 80u);
  EXPECT_EQ(head(report, 8), (Bytes{0x83, 0xC9, 0x00, 0x13, 1, 2, 3, 4}));
  EXPECT_EQ(Bytes(report.begin() + 8, report.begin() + 32),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0, 1, 0, 0}));

  const std::vector<ReportBlock> forty(40);
  const Bytes full = build_receiver_report(9, forty);
  EXPECT_EQ(full.size(), 8u + 24 * 31);
  EXPECT_EQ(head(full, 4), (Bytes{0x9F, 0xC9, 0x00, 0xBB}));
  EXPECT_EQ(build_receiver_report(0xA0B0C0D0, {}), (Bytes{0x80, 0xC9, 0x00, 0x01, 0xA0, 0xB0, 0xC0, 0xD0}));
}

TEST(MediaRtcp, FeedbackPacketsByteForByte) {
  EXPECT_EQ(build_sender_report(1, 0xE0000000u, 0x80000000u, 24000),
            (Bytes{0x80, 200, 0, 6, 0, 0, 0, 1, 0xE0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x5D, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(build_ltr_ack(7, 0xBEEF), (Bytes{0x80, 204, 0, 3, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0xBE, 0xEF}));
  EXPECT_EQ(build_pli(7, 9), (Bytes{0x81, 206, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}));
  EXPECT_EQ(build_fir(7, 9, 3), (Bytes{0x84, 206, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9, 3, 0, 0, 0}));
  const Bytes compound = build_keyframe_compound(7, 9, 3);
  ASSERT_EQ(compound.size(), 48u);
  EXPECT_EQ(head(compound, 8), (Bytes{0x80, 201, 0, 1, 0, 0, 0, 7}));
  EXPECT_EQ(Bytes(compound.begin() + 8, compound.begin() + 28), build_fir(7, 9, 3));
  EXPECT_EQ(Bytes(compound.begin() + 28, compound.begin() + 40), build_pli(7, 9));
  EXPECT_EQ(Bytes(compound.begin() + 40, compound.end()), (Bytes{0x80, 192, 0, 1, 0, 0, 0, 9}));
  EXPECT_EQ(build_single_keyframe_request(0xFFFFFFFF, 2), (Bytes{0x80, 192, 0, 2, 0, 0, 0, 1, 0x0F, 0, 2, 0x20}));
}

TEST(MediaRtcp, RctlFields) {
  const Bytes rctl = build_rctl(5, {.last_rtp_timestamp = 0x12345678, .since_last_packet_ms = 70000, .now_ms = 1000,
                                    .fast_delay_ms = 25, .slow_delay_ms = 15, .video_packet_counter = 4097});
  EXPECT_EQ(rctl, (Bytes{0x80, 204, 0, 7, 0, 0, 0, 5, 'R', 'C', 'T', 'L', 0x85, 0, 0, 4, 0x34, 0x56, 0, 0, 0, 0, 0xFF, 0xFF,
                         0x04, 0x00, 0, 82, 0, 1, 0xEA, 0x60}));
  const Bytes negative = build_rctl(5, {.fast_delay_ms = 1, .slow_delay_ms = 2});
  EXPECT_EQ(negative[26], 0);
  EXPECT_EQ(negative[27], 0);
  const Bytes huge = build_rctl(5, {.fast_delay_ms = 100000});
  EXPECT_EQ(huge[26], 0xFF);
  EXPECT_EQ(huge[27], 0xFF);
}

TEST(MediaRtcp, ClocksAndSchedule) {
  EXPECT_EQ(ntp_timestamp(std::chrono::system_clock::time_point{} + 1500ms),
            (std::pair<std::uint32_t, std::uint32_t>{2208988801u, 0x80000000u}));
  EXPECT_EQ(ntp_timestamp(std::chrono::system_clock::time_point{} - 1s), (std::pair<std::uint32_t, std::uint32_t>{2208988800u, 0}));
  EXPECT_EQ(sender_rtp_timestamp(1500ms), 36000u);
  EXPECT_EQ(sender_rtp_timestamp(std::chrono::hours(100000)), 0xFFFFFFFFu);
  EXPECT_EQ(dlsr(500ms), 32768u);

  const struct {
    std::uint64_t tick;
    bool sender;
    bool audio;
  } ticks[] = {{1, false, false}, {2, false, true}, {9, false, false}, {10, true, true}, {15, false, false}, {20, true, true}};
  for (const auto& row : ticks) {
    const auto reports = periodic_reports(row.tick);
    EXPECT_EQ(reports.sender_report, row.sender) << row.tick;
    EXPECT_EQ(reports.audio_report, row.audio) << row.tick;
  }
}

TEST(MediaRtcp, KeyframeRequestsBackOffAfter20Attempts) {
  const struct {
    TileKeyframeRequest request;
    std::uint64_t now;
    bool due;
  } rows[] = {
      {{}, 0, true},
      {{.last_request = 1000, .attempts = 3}, 1149, false},
      {{.last_request = 1000, .attempts = 3}, 1150, true},
      {{.last_request = 1000, .attempts = 20}, 1150, false},
      {{.last_request = 1000, .attempts = 20}, 2000, true},
      {{.last_request = 1000, .attempts = 0}, 500, false},
  };
  for (const auto& row : rows) EXPECT_EQ(keyframe_request_due(row.request, row.now), row.due) << row.now;
}

TEST(MediaRtcp, SenderReportsAreReadFromTheCompound) {
  Bytes compound = build_receiver_report(1, {});
  const Bytes sr = build_sender_report(0x11, 0x00010002, 0x00030004, 0);
  compound.insert(compound.end(), sr.begin(), sr.end());
  Bytes short_sr = sr;
  short_sr[3] = 5;  // a length field of 5 is not a sender report
  short_sr.resize(24);
  compound.insert(compound.end(), short_sr.begin(), short_sr.end());
  compound.insert(compound.end(), {0x80, 200, 0, 50});  // runs past the end: the walk stops
  const auto reports = sender_reports_in(compound);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ssrc, 0x11u);

  SenderReportTable<std::uint64_t> table;
  table.record(reports[0], 5);
  ASSERT_TRUE(table.find(0x11));
  EXPECT_EQ(table.find(0x11)->lsr, 0x00020003u);
  for (std::uint32_t ssrc = 100; ssrc < 163; ++ssrc) table.record({ssrc, 0, 0}, ssrc);
  table.record({999, 0, 0}, 1000);  // the 65th replaces the one read longest ago
  EXPECT_EQ(table.entries().size(), 64u);
  EXPECT_FALSE(table.find(0x11));
  EXPECT_TRUE(table.find(999));
}

}  // namespace media_rtcp_test
