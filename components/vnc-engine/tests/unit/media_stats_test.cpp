#include "vnc_engine/media/stats.hpp"

#include <gtest/gtest.h>

namespace {

using vnc_engine::media::MediaStall;
using vnc_engine::media::MediaStats;

TEST(MediaStats, VariantFormListsEveryFieldInOrder) {
  EXPECT_EQ(variant_form(MediaStats{}),
            "MediaStats { codec: Hevc, video_packets: 0, video_bytes: 0, video_auth_failures: 0, "
            "access_units_decoded: 0, incomplete_access_units: 0, keyframe_requests: 0, decode_failures: 0, "
            "have_vps: false, have_sps: false, pps_count: 0, configure_calls: 0, configure_failures: 0, "
            "idr_access_units: 0, unmapped_access_units: 0, ltr_acks: 0, rctl_reports: 0, last_decoder_error: None, "
            "pinhole_sends: 0, adoptions: 0, last_progress_age_ms: 0, frames_presented: 0, last_presented_age_ms: 0, "
            "video_packet_age_ms: 0, video_report_age_ms: 0, stall: None, backing_width: 0, backing_height: 0, "
            "tile_count: 0, audio_packets: 0, audio_bytes: 0, audio_auth_failures: 0, audio_decode_failures: 0, "
            "audio_late_drops: 0, video_sender_reports: 0, audio_sender_reports: 0 }");
}

TEST(MediaStats, VariantFormShowsCodecStallAndEscapedErrorText) {
  MediaStats stats{.codec = media_native::VideoCodec::H264, .have_vps = true, .pps_count = 4294967295u};
  stats.last_decoder_error = R"(bad "unit" \ tile)";
  stats.audio_sender_reports = UINT64_MAX;
  const struct {
    std::optional<MediaStall> stall;
    const char* text;
  } stalls[] = {{MediaStall::Decode, "stall: Some(Decode)"}, {MediaStall::Dead, "stall: Some(Dead)"}};
  for (const auto& row : stalls) {
    stats.stall = row.stall;
    const std::string form = variant_form(stats);
    EXPECT_NE(form.find("codec: H264, "), std::string::npos);
    EXPECT_NE(form.find("have_vps: true, have_sps: false, pps_count: 4294967295, "), std::string::npos);
    EXPECT_NE(form.find(R"(last_decoder_error: Some("bad \"unit\" \\ tile"), )"), std::string::npos) << form;
    EXPECT_NE(form.find(row.text), std::string::npos);
    EXPECT_TRUE(form.ends_with("audio_sender_reports: 18446744073709551615 }"));
  }
}

TEST(MediaStats, CountersSaturate) {
  std::uint64_t counter = UINT64_MAX - 2;
  vnc_engine::media::add_saturating(counter, 1);
  EXPECT_EQ(counter, UINT64_MAX - 1);
  vnc_engine::media::add_saturating(counter, 5);
  EXPECT_EQ(counter, UINT64_MAX);
}

}  // namespace
