// The client's side of run_namespaces.sh with the scripted Apple host's High Performance play
// (tests/integration/support/apple_host_media.cpp) in the other network namespace: the engine
// signs in, negotiates, binds the host's ports P and P + 1 itself and feeds the test decoders;
// it follows a restart on new SSRCs and a stall that recovers, and ends the connection when
// three stall re-offers bring no new picture and a fourth stall comes. Skipped when run on its
// own.
#include "aac_eld_units.hpp"
#include "session_harness.hpp"
#include "test_decoders.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <string>

namespace vnc_media_session_test {

using namespace std::chrono_literals;
using session_core::error::FailureReason;
using vnc_test::SessionPhase;
using vnc_test::Snapshot;

TEST(AppleHostAcrossNamespaces, RestartAndStallAreFollowedUntilThreeRestartsBringNothing) {
  const char* host = std::getenv("VNC_MEDIA_HOST");
  if (!host) GTEST_SKIP() << "run by run_namespaces.sh, with the scripted host in a network namespace of its own";
  // Each filler unit of the stalls would have libavcodec say "no frame!".
  av_log_set_level(AV_LOG_FATAL);
  auto log = std::make_shared<vnc_media_test::DecodeLog>();
  auto config = vnc_test::config_for(std::string(host) + ":5900");
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  config.codec = vnc_engine::session::CodecPreference::H264Only;
  config.audio = true;
  config = std::move(config).with_media_decoders(std::make_shared<vnc_media_test::Factory>(log));
  vnc_test::SessionHarness harness;
  harness.start(std::move(config));

  // The host's play takes about 40 s on an idle machine: five stalls of 5 s and more each.
  const auto ended = harness.wait_end(150s);
  ASSERT_TRUE(ended) << "the session did not end";
  ASSERT_TRUE(ended->last_error);
  EXPECT_EQ(ended->last_error->message, "the High Performance stream did not recover after 3 restarts in a row");
  EXPECT_EQ(ended->last_error->reason, FailureReason::MediaNotRecovered(3));

  // The first stream whole, then the first group of the restarted one and of the one after the
  // stall, each frame as ffmpeg decodes it; the filler of the stalls shows nothing.
  const auto band = vnc_media_test::band_of("h264_420.h264", media_sender::Codec::H264);
  ASSERT_EQ(band.md5.size(), 60u) << "run the vnc_media_streams fixture";
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->frames.size(), 120u);
  for (std::size_t i = 0; i < log->frames.size(); ++i) {
    const std::size_t source = i < 60 ? i : (i - 60) % 30;
    EXPECT_EQ(log->frames[i].donl, source) << "frame " << i;
    EXPECT_EQ(log->frames[i].md5, band.md5[source]) << "frame " << i;
  }
  EXPECT_TRUE(log->audio == media_test::encode_sine(200)) << log->audio.size() << " audio units";
  ASSERT_TRUE(ended->media_stats);
  EXPECT_EQ(ended->media_stats->frames_presented, 120u);
}

}  // namespace vnc_media_session_test
