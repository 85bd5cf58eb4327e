// Drawing from a scripted host over the wire: with the pipeline, surfaces, the cache, the memory
// ceiling and ResetGraphics into the CPU compositor; without it, palettes, pointers and a bitmap
// update large enough to arrive in fragments into the framebuffer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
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
using rdp_engine::session::RdpSessionHandle;
using session_core::SessionPhase;
using Bytes = std::vector<std::uint8_t>;

// Log lines of the two drawing targets, with their fields.
class DrawingMessages final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "rdp_engine::egfx" && record.target != "rdp_engine::graphics") return;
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
  long containing(std::string_view part) {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.contains(part); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ScriptedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              fmt::format("velmarquin-rdp-gfx-host-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_ / "home");
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "home/.config").c_str(), 1);
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    logging::set_filter(logging::Filter::parse("info,rdp_engine::egfx=debug,rdp_engine::graphics=debug"));
    logging::add_sink(messages_);
    peer_ = ScriptedRdpPeer::start(folder_ / "peer");
    ASSERT_TRUE(peer_);
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }
  void TearDown() override {
    if (handle_) {
      handle_->cancel.cancel();
      EXPECT_TRUE(wait_until([&] { return handle_->state.borrow().phase == SessionPhase::Closed; }, 20s));
    }
    logging::remove_sink(messages_);
    peer_.reset();
    std::filesystem::remove_all(folder_);
  }

  void connect(RdpConfig config) {
    config.trusted_certificate = peer_->fingerprint();
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    ASSERT_TRUE(handle);
    handle_ = std::move(*handle);
    ASSERT_TRUE(peer_->wait_for_active(20s));
    ASSERT_TRUE(wait_until([&] { return handle_->state.borrow().phase == SessionPhase::Connected; }, 20s));
  }
  // Starts a session drawing through the CPU compositor and waits for the pipeline to open.
  rdp_engine::testing::SoftwareCompositor* connect_with_compositor() {
    peer_->offer_graphics();
    auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
    auto* compositor = owned.get();
    RdpConfig config = RdpConfig::create(peer_->address()).with_compositor(std::move(owned));
    shared_ = config.compositor;
    connect(std::move(config));
    EXPECT_TRUE(peer_->wait_for_graphics(20s));
    return compositor;
  }
  // Sends the end of `frame` and waits for its acknowledgement.
  void end_frame(std::uint32_t frame) {
    ASSERT_TRUE(peer_->end_frame(frame));
    ASSERT_TRUE(wait_until([&] { return peer_->frames_acknowledged() >= frame; }, 10s)) << "frame " << frame;
  }
  Bytes framebuffer_pixel(std::uint32_t x, std::uint32_t y) {
    std::shared_lock lock(handle_->framebuffer->lock);
    const auto& fb = handle_->framebuffer->framebuffer;
    if (x >= fb.width() || y >= fb.height()) return {};
    const std::uint8_t* p = fb.storage_as_slice().data() + std::size_t{y} * fb.stride() + std::size_t{x} * 4;
    return {p, p + 4};
  }
  bool pixel_becomes(std::uint32_t x, std::uint32_t y, const Bytes& bgra) {
    return wait_until([&] { return framebuffer_pixel(x, y) == bgra; }, 10s);
  }

  std::filesystem::path folder_;
  std::shared_ptr<DrawingMessages> messages_ = std::make_shared<DrawingMessages>();
  std::unique_ptr<ScriptedRdpPeer> peer_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::optional<RdpSessionHandle> handle_;
  velmarquin::gfx::CompositorHandle shared_;
};

std::uint32_t surface_pixel(const rdp_engine::testing::Image& surface, std::uint32_t x,
                            std::uint32_t y) {
  const std::uint8_t* p = surface.at(x, y);
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

TEST_F(ScriptedHostTest, ACachedFillDrawsAgainAndSlotsOutsideTheCacheAreDropped) {
  const auto* compositor = connect_with_compositor();
  ASSERT_TRUE(compositor);
  const std::uint32_t red = 0xFFFF0000;  // A, R, G, B from the high byte down
  ASSERT_TRUE(peer_->reset_graphics(640, 480));
  ASSERT_TRUE(peer_->create_surface(1, 64, 64));
  ASSERT_TRUE(peer_->map_surface(1, 0, 0));
  ASSERT_TRUE(peer_->start_frame(1));
  ASSERT_TRUE(peer_->solid_fill(1, red, {0, 0, 16, 16}));
  ASSERT_TRUE(peer_->surface_to_cache(1, {0, 0, 16, 16}, 7));
  ASSERT_TRUE(peer_->cache_to_surface(7, 1, 32, 32));
  ASSERT_TRUE(peer_->surface_to_cache(1, {0, 0, 16, 16}, 0));
  ASSERT_TRUE(peer_->surface_to_cache(1, {0, 0, 16, 16}, 5000));
  ASSERT_TRUE(peer_->cache_to_surface(5000, 1, 0, 40));
  end_frame(1);

  {
    auto guard = shared_->lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(compositor->cache_count(), 1u);
    ASSERT_TRUE(compositor->cache(7));
    const auto* surface = compositor->surface(1);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface_pixel(*surface, 40, 40), red) << "the cached fill drawn at 32, 32";
    EXPECT_NE(surface_pixel(*surface, 20, 20), red);
    EXPECT_NE(surface_pixel(*surface, 4, 44), red) << "nothing drawn from a slot outside the cache";
  }
  EXPECT_EQ(messages_->count("SurfaceToCache into a slot outside the cache slot=0 slots=4096"), 1);
  EXPECT_EQ(messages_->count("SurfaceToCache into a slot outside the cache slot=5000 slots=4096"), 1);
  EXPECT_EQ(messages_->count("CacheToSurface from an empty slot slot=5000"), 1);
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

// Four 4096 x 4096 surfaces fill the ceiling exactly; a reset releases them but keeps the cache.
TEST_F(ScriptedHostTest, TheCeilingHoldsAndAResetReleasesSurfacesButKeepsTheCache) {
  const auto* compositor = connect_with_compositor();
  ASSERT_TRUE(compositor);
  const std::uint32_t green = 0xFF00FF00;
  ASSERT_TRUE(peer_->reset_graphics(1024, 768));
  ASSERT_TRUE(peer_->start_frame(1));
  for (std::uint16_t id = 1; id <= 4; ++id) ASSERT_TRUE(peer_->create_surface(id, 4096, 4096));
  ASSERT_TRUE(peer_->create_surface(5, 1, 1));
  ASSERT_TRUE(peer_->solid_fill(5, green, {0, 0, 1, 1}));
  ASSERT_TRUE(peer_->solid_fill(1, green, {0, 0, 8, 8}));
  ASSERT_TRUE(peer_->surface_to_cache(1, {0, 0, 8, 8}, 3));
  end_frame(1);
  {
    auto guard = shared_->lock();
    EXPECT_EQ(compositor->surface_count(), 4u);
    EXPECT_EQ(compositor->cache_count(), 0u);
  }
  EXPECT_EQ(messages_->count("surface refused: the session's memory ceiling id=5 width=1 height=1 allocated=268435456"), 1);
  EXPECT_EQ(messages_->count("cache tile refused: the session's memory ceiling slot=3 bytes=256 allocated=268435456"), 1);
  EXPECT_EQ(messages_->containing("command on an unknown surface"), 0) << "a refused surface is dropped silently";

  // Out of range: the message fails, the session goes on with the size it had.
  ASSERT_TRUE(peer_->reset_graphics(32767, 1));
  ASSERT_TRUE(peer_->reset_graphics(640, 480));
  ASSERT_TRUE(wait_until(
      [&] { return handle_->state.borrow().graphics_output_size == std::pair<std::uint32_t, std::uint32_t>{640, 480}; },
      10s));
  EXPECT_EQ(messages_->containing("ResetGraphics: the output size is outside what this client holds"), 1);
  ASSERT_TRUE(peer_->start_frame(2));
  ASSERT_TRUE(peer_->create_surface(6, 64, 64));
  ASSERT_TRUE(peer_->solid_fill(6, green, {0, 0, 8, 8}));
  ASSERT_TRUE(peer_->surface_to_cache(6, {0, 0, 8, 8}, 3));
  ASSERT_TRUE(peer_->reset_graphics(640, 480));
  ASSERT_TRUE(peer_->create_surface(7, 64, 64));
  ASSERT_TRUE(peer_->cache_to_surface(3, 7, 16, 16));
  end_frame(2);
  {
    auto guard = shared_->lock();
    EXPECT_EQ(compositor->surface_count(), 1u);
    const auto* surface = compositor->surface(7);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface_pixel(*surface, 20, 20), green) << "the tile cached before the reset";
    EXPECT_NE(surface_pixel(*surface, 4, 4), green);
  }
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

TEST_F(ScriptedHostTest, PalettesAndPointersWithoutThePipeline) {
  connect(RdpConfig::create(peer_->address()));
  // Indices 7 and 250, the row padded to four bytes.
  const auto eight_bit = [&](std::uint16_t x) { return peer_->send_bitmaps({{x, 0, 2, 1, 8, {7, 250, 0, 0}}}); };
  ASSERT_TRUE(eight_bit(0));
  EXPECT_TRUE(pixel_becomes(0, 0, {192, 192, 192, 255})) << "the default palette";
  EXPECT_TRUE(pixel_becomes(1, 0, {0, 255, 0, 255}));

  const std::vector<std::array<std::uint8_t, 3>> sixteen(16, {1, 2, 3});
  ASSERT_TRUE(peer_->send_palette(sixteen));
  ASSERT_TRUE(eight_bit(10));
  EXPECT_TRUE(pixel_becomes(10, 0, {192, 192, 192, 255})) << "sixteen colours change nothing";
  EXPECT_EQ(messages_->count("palette update ignored count=16 len=56"), 1);

  std::vector<std::array<std::uint8_t, 3>> full(256, {0, 0, 0});
  full[7] = {30, 20, 10};
  ASSERT_TRUE(peer_->send_palette(full));
  ASSERT_TRUE(eight_bit(20));
  EXPECT_TRUE(pixel_becomes(20, 0, {10, 20, 30, 255}));
  EXPECT_TRUE(pixel_becomes(21, 0, {0, 0, 0, 255}));
  EXPECT_EQ(framebuffer_pixel(0, 0), (Bytes{192, 192, 192, 255})) << "drawn pixels keep their colours";

  // 4 x 4 at 32 bits, rows bottom-up: three blue rows under a red one. The AND mask (rows of
  // two bytes) is clear: every pixel opaque.
  ScriptedRdpPeer::Pointer arrow{5, 4, 4, 1, 2, 32, {}, Bytes(8, 0)};
  for (int row = 0; row < 4; ++row) {
    const Bytes bgra = row == 3 ? Bytes{0, 0, 255, 255} : Bytes{255, 0, 0, 255};
    for (int x = 0; x < 4; ++x) arrow.xor_mask.insert(arrow.xor_mask.end(), bgra.begin(), bgra.end());
  }
  const auto image = [&] { return handle_->pointer_images.borrow(); };
  ASSERT_TRUE(peer_->send_pointer(arrow));
  ASSERT_TRUE(wait_until([&] { return image() != nullptr; }, 10s));
  const auto first = image();
  EXPECT_EQ(first->width, 4);
  EXPECT_EQ(first->height, 4);
  EXPECT_EQ(first->hotspot_x, 1);
  EXPECT_EQ(first->hotspot_y, 2);
  ASSERT_EQ(first->pixels.size(), 64u);
  EXPECT_EQ(Bytes(first->pixels.begin(), first->pixels.begin() + 4), (Bytes{0, 0, 255, 255})) << "top row first";
  EXPECT_EQ(Bytes(first->pixels.end() - 4, first->pixels.end()), (Bytes{255, 0, 0, 255}));

  // An 8-bit mask takes its colours from the palette the host set.
  const ScriptedRdpPeer::Pointer indexed{6, 4, 4, 0, 0, 8, Bytes(16, 7), Bytes(8, 0)};
  ASSERT_TRUE(peer_->send_pointer(indexed));
  ASSERT_TRUE(wait_until([&] { return image() != first; }, 10s));
  EXPECT_EQ(Bytes(image()->pixels.begin(), image()->pixels.begin() + 4), (Bytes{10, 20, 30, 255}));

  ASSERT_TRUE(peer_->send_cached_pointer(5));
  ASSERT_TRUE(wait_until([&] { return image() == first; }, 10s)) << "the cached image, not a copy";
  ASSERT_TRUE(peer_->send_cached_pointer(9));
  ASSERT_TRUE(wait_until([&] { return messages_->count("cached pointer unknown index=9") == 1; }, 10s));
  EXPECT_EQ(image(), first);

  ASSERT_TRUE(peer_->hide_pointer());
  ASSERT_TRUE(wait_until([&] { return handle_->state.borrow().pointer_hidden == 1; }, 10s));
  EXPECT_EQ(image(), first) << "hiding keeps the image";
  ASSERT_TRUE(peer_->send_default_pointer());
  ASSERT_TRUE(wait_until([&] { return image() == nullptr && handle_->state.borrow().pointer_hidden == 0; }, 10s));
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

// 128 uncompressed rectangles of 128 x 64 at 32 bits: one update of over 4 MiB, which the host
// can only send in fast-path fragments.
TEST_F(ScriptedHostTest, AFourMebibyteBitmapUpdateArrivesWhole) {
  RdpConfig config = RdpConfig::create(peer_->address());
  config.width = 1024;
  config.height = 1024;
  connect(std::move(config));
  const auto colour = [](std::uint32_t x, std::uint32_t y) {
    return Bytes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                 static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4), 0};
  };
  std::vector<ScriptedRdpPeer::Bitmap> rectangles;
  std::size_t bytes = 0;
  for (std::uint16_t top = 0; top < 1024; top += 64) {
    for (std::uint16_t left = 0; left < 1024; left += 128) {
      ScriptedRdpPeer::Bitmap b{left, top, 128, 64, 32, {}};
      for (int row = 63; row >= 0; --row)
        for (std::uint32_t x = 0; x < 128; ++x) {
          const Bytes c = colour(left + x, top + row);
          b.bytes.insert(b.bytes.end(), c.begin(), c.end());
        }
      bytes += b.bytes.size();
      rectangles.push_back(std::move(b));
    }
  }
  ASSERT_EQ(bytes, 4u << 20);
  ASSERT_TRUE(peer_->send_bitmaps(rectangles));
  ASSERT_TRUE(wait_until([&] { return handle_->state.borrow().rectangles >= 128; }, 20s));
  std::shared_lock lock(handle_->framebuffer->lock);
  const auto& fb = handle_->framebuffer->framebuffer;
  ASSERT_EQ(fb.width(), 1024u);
  ASSERT_EQ(fb.height(), 1024u);
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < 1024; ++y)
    for (std::uint32_t x = 0; x < 1024; ++x) {
      const std::uint8_t* p = fb.storage_as_slice().data() + std::size_t{y} * fb.stride() + std::size_t{x} * 4;
      Bytes expected = colour(x, y);
      expected[3] = 255;
      differing += !std::equal(expected.begin(), expected.end(), p);
    }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

}  // namespace
