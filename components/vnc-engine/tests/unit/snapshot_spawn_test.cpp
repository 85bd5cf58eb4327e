// Publication of the snapshot, and what spawn() hands the application before any connection.
#include "scripted_server.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace snapshot_spawn_test {

using namespace vnc_test;
using session_core::error::SessionErrorKind;
using vnc_engine::session::SnapshotPublisher;

TEST(SnapshotPublication, EveryPublicationIsANewVersionWithTheWritersCount) {
  runtime::Watch<Snapshot> watch{Snapshot{}};
  auto written = std::make_shared<std::atomic<std::uint64_t>>(0);
  SnapshotPublisher publisher(watch, written);
  const auto start = watch.version();

  vnc_engine::session::log_phase_change(publisher, SessionPhase::Resolving);
  EXPECT_EQ(watch.version(), start + 1);
  EXPECT_EQ(watch.borrow().phase, SessionPhase::Resolving);

  // The same phase again still publishes, and the writer's count is read at that moment.
  written->store(4096);
  vnc_engine::session::log_phase_change(publisher, SessionPhase::Resolving);
  EXPECT_EQ(watch.version(), start + 2);
  EXPECT_EQ(watch.borrow().bytes_sent, 4096u);
  EXPECT_EQ(publisher.snapshot().bytes_sent, 0u);  // only the published copy carries it
}

TEST(SnapshotPublication, HostCommandSetReadsMostSignificantBitFirst) {
  rfb_protocol::types::AppleServerInitPrefix prefix;
  prefix.opaque[0] = 0x80;   // 0
  prefix.opaque[1] = 0x20;   // 10
  prefix.opaque[2] = 0x84;   // 16, 21
  prefix.opaque[15] = 0x01;  // 127
  const std::optional<rfb_protocol::types::AppleServerInitPrefix> apple = prefix;
  EXPECT_EQ(vnc_engine::session::command_set_text(apple), "0,10,16,21,127");
  EXPECT_TRUE(vnc_engine::session::host_accepts(apple, 21));
  EXPECT_FALSE(vnc_engine::session::host_accepts(apple, 20));
  EXPECT_EQ(vnc_engine::session::command_set_text(std::nullopt), "");
  EXPECT_FALSE(vnc_engine::session::host_accepts(std::nullopt, 0));
}

TEST(Spawn, FreshSessionStartsIdleWithA1x1Framebuffer) {
  const Snapshot initial;
  EXPECT_EQ(initial.phase, SessionPhase::Idle);
  EXPECT_EQ(initial.quality, vnc_engine::Quality::Adaptive);
  EXPECT_FALSE(initial.security);
  EXPECT_TRUE(initial.encoding_stats.empty() && initial.transfers.empty());

  ScriptedServer server({stall()});
  SessionHarness harness;
  auto& handle = harness.start(config_for(server.endpoint()));
  {
    std::shared_lock lock(handle.framebuffer->lock);
    EXPECT_EQ(handle.framebuffer->framebuffer.width(), 1u);
    EXPECT_EQ(handle.framebuffer->framebuffer.height(), 1u);
  }
  EXPECT_EQ(handle.commands.capacity(), 64u);
  EXPECT_FALSE(handle.remote_clipboard.borrow());
  EXPECT_EQ(handle.clipboard_requests.borrow(), 0u);
  EXPECT_FALSE(handle.input->attached());
  EXPECT_TRUE(server.wait_stalled());
}

class RefusingStorage final : public framebuffer::PixelStorageProvider {
 public:
  std::expected<std::unique_ptr<framebuffer::PixelStorage>, framebuffer::FramebufferError> allocate(
      std::uint32_t, std::uint32_t) const override {
    return std::unexpected(framebuffer::FramebufferError::StorageUnavailable);
  }
};

TEST(Spawn, RefusedPixelStorageIsARendererError) {
  SessionHarness harness;
  auto config = config_for("127.0.0.1:1");
  config.pixel_storage = std::make_shared<RefusingStorage>();
  const auto spawned = vnc_engine::session::spawn(std::move(config), harness.rt());
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().kind, SessionErrorKind::Renderer);
}

}  // namespace snapshot_spawn_test

namespace snapshot_spawn_test {

class NoDecoders final : public vnc_engine::media::MediaDecoderFactory {
 public:
  VideoResult video_decoder_with(const vnc_engine::media::StreamGeometry&, vnc_engine::media::VideoCodec) override {
    return std::unexpected(session_core::error::SessionError(session_core::error::SessionErrorKind::Renderer, "none"));
  }
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override { return nullptr; }
};

TEST(SessionConfig, WithMediaDecodersKeepsTheLastFactoryAndAsksForHighPerformance) {
  auto first = std::make_shared<NoDecoders>();
  auto second = std::make_shared<NoDecoders>();
  auto config = vnc_engine::session::SessionConfig{}.with_media_decoders(first).with_media_decoders(second);
  EXPECT_EQ(config.media_decoders, second);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_TRUE(config.high_performance);
}

}  // namespace snapshot_spawn_test
