// Surfaces and the cache over the wire from a scripted host: a fill cached and drawn again, and
// SurfaceToCache into slots the small cache does not have, which nothing may account or draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "rdp_peer.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using integration_support::ScriptedRdpPeer;
using integration_support::wait_until;
using rdp_engine::session::RdpConfig;
using session_core::SessionPhase;

class PipelineMessages final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "rdp_engine::egfx") return;
    std::string line(record.message);
    if (record.fields)
      for (const auto& field : *record.fields) line += " " + std::string(field.name) + "=" + field.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  long count(std::string_view line) {
    std::lock_guard lock(mutex_);
    return std::count(lines_.begin(), lines_.end(), line);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(RdpGfxHost, ACachedFillDrawsAgainAndSlotsOutsideTheCacheAreDropped) {
  const auto folder = std::filesystem::temp_directory_path() / ("velmarquin-rdp-gfx-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "home");
  ::setenv("HOME", (folder / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  logging::set_filter(logging::Filter::parse("info,rdp_engine::egfx=debug"));
  auto messages = std::make_shared<PipelineMessages>();
  logging::add_sink(messages);
  auto peer = ScriptedRdpPeer::start(folder / "peer");
  ASSERT_TRUE(peer);
  peer->offer_graphics();
  auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
  ASSERT_TRUE(started);

  auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
  const auto* compositor = owned.get();
  RdpConfig config = RdpConfig::create(peer->address()).with_compositor(std::move(owned));
  config.trusted_certificate = peer->fingerprint();
  const auto shared = config.compositor;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **started);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(peer->wait_for_graphics(20s));

  const std::uint32_t red = 0xFFFF0000;  // A, R, G, B from the high byte down
  ASSERT_TRUE(peer->reset_graphics(640, 480));
  ASSERT_TRUE(peer->create_surface(1, 64, 64));
  ASSERT_TRUE(peer->map_surface(1, 0, 0));
  ASSERT_TRUE(peer->start_frame(1));
  ASSERT_TRUE(peer->solid_fill(1, red, {0, 0, 16, 16}));
  ASSERT_TRUE(peer->surface_to_cache(1, {0, 0, 16, 16}, 7));
  ASSERT_TRUE(peer->cache_to_surface(7, 1, 32, 32));
  ASSERT_TRUE(peer->surface_to_cache(1, {0, 0, 16, 16}, 0));
  ASSERT_TRUE(peer->surface_to_cache(1, {0, 0, 16, 16}, 5000));
  ASSERT_TRUE(peer->cache_to_surface(5000, 1, 0, 40));
  ASSERT_TRUE(peer->end_frame(1));
  ASSERT_TRUE(wait_until([&] { return peer->frames_acknowledged() >= 1; }, 10s)) << "the frame is acknowledged";

  {
    auto guard = shared->lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(compositor->cache_count(), 1u);
    ASSERT_TRUE(compositor->cache(7));
    const auto* surface = compositor->surface(1);
    ASSERT_TRUE(surface);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = surface->at(x, y);
      return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    };
    EXPECT_EQ(pixel(40, 40), red) << "the cached fill drawn at 32, 32";
    EXPECT_NE(pixel(20, 20), red);
    EXPECT_NE(pixel(4, 44), red) << "nothing drawn from a slot outside the cache";
  }
  EXPECT_EQ(messages->count("SurfaceToCache into a slot outside the cache slot=0 slots=4096"), 1);
  EXPECT_EQ(messages->count("SurfaceToCache into a slot outside the cache slot=5000 slots=4096"), 1);
  EXPECT_EQ(messages->count("CacheToSurface from an empty slot slot=5000"), 1);
  EXPECT_EQ(handle->state.borrow().phase, SessionPhase::Connected);

  handle->cancel.cancel();
  EXPECT_TRUE(wait_until([&] { return handle->state.borrow().phase == SessionPhase::Closed; }, 20s));
  logging::remove_sink(messages);
  peer.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
