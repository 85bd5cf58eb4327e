// The Graphics Pipeline against freerdp-shadow-cli3 (TLS): with progressive tiles the CPU
// compositor's output is close to the server's screen, with planar and with uncompressed pixels
// it is the screen, and each follows its changes; every frame the server ends is acknowledged.
// The display's cursor reaches the session too.
#include "logging/log.hpp"
#include "processes.hpp"
#include "rdp_engine/egfx/pdu.hpp"
#include "rdp_engine/gfx_dump/reader.hpp"
#include "replay.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "runtime/runtime.hpp"
#include "shadow_server.hpp"
#include "stop_process.hpp"
#include "tls_plaintext.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using integration_support::wait_until;
using rdp_engine::session::RdpConfig;
using rdp_engine::session::RdpSnapshot;
using session_core::SessionPhase;

using integration_support::command_output;
using Shadow = integration_support::ShadowServer;

std::vector<std::uint8_t> screen_rgb() {
  const std::string bytes = command_output("xwd -root | convert xwd:- -alpha off rgb:-");
  return {bytes.begin(), bytes.end()};
}

// The composed output as RGB bytes; its pixels are B, G, R, A.
std::vector<std::uint8_t> output_rgb(velmarquin::gfx::SharedCompositor& shared,
                                     const rdp_engine::testing::SoftwareCompositor& compositor) {
  auto guard = shared.lock();
  if (!guard) return {};
  const auto& image = compositor.output();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.pixels.size() / 4 * 3);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i]});
  }
  return rgb;
}

// The frame ids of the EndFrames in a session's recording of the host's messages.
std::vector<std::uint32_t> ended_frames(const std::filesystem::path& recording) {
  std::vector<std::uint32_t> ids;
  auto reader = rdp_engine::gfx_dump::GfxRecordingReader::open(recording);
  if (!reader) return ids;
  for (auto next = reader->next(); next && *next; next = reader->next()) {
    std::span<const std::uint8_t> cursor(**next);
    while (!cursor.empty()) {
      auto pdu = rdp_engine::egfx::decode_pdu(cursor);
      if (!pdu) break;
      if (const auto* end = std::get_if<rdp_engine::egfx::pdu::EndFrame>(&*pdu)) ids.push_back(end->frame);
    }
  }
  return ids;
}

struct Acknowledgement {
  std::uint32_t frame;
  std::uint32_t total_decoded;
};

// The FrameAcknowledges among the bytes the client sent: it sends them unfragmented and
// uncompressed, a 20-byte PDU with cmdId 0x000D and flags 0.
std::vector<Acknowledgement> acknowledgements_sent() {
  const auto bytes = integration_support::tls_plaintext_written();
  constexpr std::uint8_t header[] = {0x0D, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00};
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  std::vector<Acknowledgement> acks;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(header), std::end(header))) != bytes.end();) {
    const auto offset = std::size_t(at - bytes.begin());
    if (bytes.size() - offset < 20) break;
    acks.push_back({u32(offset + 12), u32(offset + 16)});
    at += 20;
  }
  return acks;
}

class RdpGfxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto scratch = std::filesystem::path(::testing::TempDir()) / fmt::format("rdp-gfx-{}", ::getpid());
    ::setenv("HOME", (scratch / "client").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "client/.config").c_str(), 1);
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    progressive_ = new Shadow{{}, scratch / "progressive"};
    planar_ = new Shadow{{"-gfx-progressive"}, scratch / "planar"};
    uncompressed_ = new Shadow{{"-gfx-progressive", "-gfx-planar"}, scratch / "uncompressed"};
    started_ = progressive_->start() && planar_->start() && uncompressed_->start();
    logging::set_filter(logging::Filter::parse("info"));
  }
  static void TearDownTestSuite() {
    integration_support::stop_process(progressive_->pid);
    integration_support::stop_process(planar_->pid);
    integration_support::stop_process(uncompressed_->pid);
    delete progressive_;
    delete planar_;
    delete uncompressed_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << "freerdp-shadow-cli3 did not start";
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }

  static inline Shadow* progressive_ = nullptr;
  static inline Shadow* planar_ = nullptr;
  static inline Shadow* uncompressed_ = nullptr;
  static inline bool started_ = false;
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(RdpGfxTest, TheCompositorShowsTheServersScreenAndFollowsIt) {
  const pid_t logo = integration_support::start_process({"xlogo", "-geometry", "300x200+40+60"});
  // Progressive is lossy: its picture need only be close to the screen.
  struct Case {
    const char* what;
    Shadow* server;
    std::uint8_t codec;  // index of the activity list
    double min_psnr;     // 0: every channel value equal
  } cases[] = {{"progressive", progressive_, 5, 40.0}, {"planar", planar_, 3, 0}, {"uncompressed", uncompressed_, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    command_output("xsetroot -solid '#3a6ea5'");
    const auto folder = std::filesystem::path(::testing::TempDir()) / fmt::format("rdp-gfx-{}-{}", c.what, ::getpid());
    std::filesystem::create_directories(folder);
    integration_support::clear_tls_plaintext();
    auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
    const auto* compositor = owned.get();
    RdpConfig config = RdpConfig::create(fmt::format("127.0.0.1:{}", c.server->port)).with_compositor(std::move(owned));
    config.trusted_certificate = c.server->fingerprint();
    config.recording_folder = folder;
    const auto shared = config.compositor;
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    ASSERT_TRUE(handle);

    std::size_t differing = 0;
    double psnr = 0;
    const auto same_as_screen = [&] {
      const auto ours = output_rgb(*shared, *compositor);
      const auto screen = screen_rgb();
      if (ours.size() != screen.size()) return false;
      differing = 0;
      double squares = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const double d = double(ours[i]) - screen[i];
        differing += d != 0;
        squares += d * d;
      }
      psnr = squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(ours.size()) / squares);
      return c.min_psnr == 0 ? differing == 0 : psnr >= c.min_psnr;
    };
    EXPECT_TRUE(wait_until(same_as_screen, 30s)) << differing << " channel values differ, PSNR " << psnr;
    command_output("xsetroot -solid '#a05020'");
    EXPECT_TRUE(wait_until(same_as_screen, 30s))
        << "after the change, " << differing << " channel values differ, PSNR " << psnr;
    std::fprintf(stderr, "%s: %zu channel values differ, PSNR %.2f dB\n", c.what, differing, psnr);

    RdpSnapshot state;
    EXPECT_TRUE(wait_until(
        [&] {
          state = handle->state.borrow();
          for (const auto& a : state.graphics_activity)
            if (a.kind == c.codec) return true;
          return false;
        },
        10s));
    EXPECT_EQ(state.phase, SessionPhase::Connected);
    EXPECT_EQ(state.graphics_output_size, (std::pair<std::uint32_t, std::uint32_t>{1280, 800}));
    EXPECT_GT(state.rectangles, 0u);
    {
      // The shadow server sends no alpha (0x00 in XRGB): the picture is opaque all the same.
      auto guard = shared->lock();
      EXPECT_GT(compositor->frames(), 1u);
      std::size_t clear = 0;
      for (std::size_t i = 3; i < compositor->output().pixels.size(); i += 4) clear += compositor->output().pixels[i] != 0xFF;
      EXPECT_EQ(clear, 0u);
    }
    // The server sends frames without pause: the session ends at a moment when every frame
    // drawn so far has been answered; frames that come while it closes may go unanswered.
    std::size_t drawn = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          auto guard = shared->lock();
          drawn = compositor->frames();
          return acknowledgements_sent().size() >= drawn;
        },
        10s))
        << drawn << " frames drawn, " << acknowledgements_sent().size() << " acknowledged";
    handle->cancel.cancel();
    EXPECT_TRUE(wait_until([&] { return handle->state.borrow().phase == SessionPhase::Closed; }, 20s));

    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 1u);
    const auto ended = ended_frames(files[0]);
    const auto acks = acknowledgements_sent();
    EXPECT_GT(drawn, 1u);
    EXPECT_GE(ended.size(), drawn);
    EXPECT_GE(acks.size(), drawn);
    ASSERT_LE(acks.size(), ended.size()) << "more acknowledgements than frames";
    std::vector<std::uint32_t> acked, counted, counting;
    for (const auto& a : acks) {
      acked.push_back(a.frame);
      counted.push_back(a.total_decoded);
      counting.push_back(std::uint32_t(counting.size() + 1));
    }
    EXPECT_EQ(acked, std::vector<std::uint32_t>(ended.begin(), ended.begin() + std::ptrdiff_t(acks.size())))
        << "each EndFrame is answered by a FrameAcknowledge with its id, in order";
    EXPECT_EQ(counted, counting) << "each acknowledgement counts the frames decoded so far";
    std::filesystem::remove_all(folder);
  }
  integration_support::stop_process(logo);
}

TEST_F(RdpGfxTest, ASessionsRecordingHoldsEveryPipelineMessageAndReplaysToItsPicture) {
  char pattern[] = "/tmp/rdp-gfx-recording-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path folder = pattern;
  auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
  const auto* compositor = owned.get();
  RdpConfig config = RdpConfig::create(fmt::format("127.0.0.1:{}", planar_->port)).with_compositor(std::move(owned));
  const auto shared = config.compositor;
  config.trusted_certificate = planar_->fingerprint();
  config.recording_folder = folder;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(wait_until([&] { return handle->state.borrow().rectangles > 0; }, 30s));
  handle->cancel.cancel();
  EXPECT_TRUE(wait_until([&] { return handle->state.borrow().phase == SessionPhase::Closed; }, 20s));

  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("gfx-"));
  auto reader = rdp_engine::gfx_dump::GfxRecordingReader::open(files[0]);
  ASSERT_TRUE(reader);
  std::vector<std::vector<std::uint8_t>> messages;
  for (;;) {
    auto next = reader->next();
    ASSERT_TRUE(next) << next.error().text;
    if (!*next) break;
    messages.push_back(std::move(**next));
  }
  ASSERT_GT(messages.size(), 1u);
  // Decompressed: the host's first message opens with its capability confirmation.
  ASSERT_GE(messages[0].size(), 2u);
  EXPECT_EQ(messages[0][0] | messages[0][1] << 8, 0x0013);

  const auto replayed = rdp_gfx_replay::replay(files[0]);
  ASSERT_TRUE(replayed) << replayed.error();
  EXPECT_EQ(replayed->messages, messages.size());
  {
    auto guard = shared->lock();
    ASSERT_TRUE(guard);
    EXPECT_GT(compositor->frames(), 0u);
    EXPECT_EQ(replayed->frames, compositor->frames());
    EXPECT_EQ(replayed->output.width, 1280u);
    EXPECT_EQ(replayed->output.width, compositor->output().width);
    EXPECT_EQ(replayed->output.height, compositor->output().height);
    EXPECT_TRUE(replayed->output.pixels == compositor->output().pixels) << "the replay draws the session's picture";
  }
  std::filesystem::remove_all(folder);
}

// A 16 x 16 cursor of the root window: its left half shown, black above white; hotspot 3, 5.
TEST_F(RdpGfxTest, ACursorSetOnTheDisplayArrivesWithItsSizeHotspotAndPixels) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / fmt::format("rdp-gfx-cursor-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const auto xbm = [&](const char* name, bool top_only, int hot_x, int hot_y) {
    std::ofstream out(folder / name);
    out << "#define c_width 16\n#define c_height 16\n";
    if (hot_x >= 0) out << "#define c_x_hot " << hot_x << "\n#define c_y_hot " << hot_y << "\n";
    // Xlib's reader wants the bytes on lines of their own.
    out << "static unsigned char c_bits[] = {\n";
    for (int row = 0; row < 16; ++row) out << ((top_only && row >= 8) ? "0x00" : "0xff") << ", 0x00,\n";
    out << "};\n";
  };
  xbm("cursor.xbm", true, 3, 5);
  xbm("mask.xbm", false, -1, -1);
  command_output("xsetroot -cursor_name left_ptr");

  RdpConfig config = RdpConfig::create(fmt::format("127.0.0.1:{}", planar_->port));
  config.trusted_certificate = planar_->fingerprint();
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(wait_until([&] { return handle->state.borrow().phase == SessionPhase::Connected; }, 30s));
  const std::string set_cursor = fmt::format("xsetroot -fg black -bg white -cursor '{}' '{}'",
                                             (folder / "cursor.xbm").string(), (folder / "mask.xbm").string());
  // The shadow server reads an X event only when the next one arrives: the cursor is set again
  // until its image comes.
  std::shared_ptr<const rdp_engine::graphics::PointerImage> image;
  EXPECT_TRUE(wait_until(
      [&] {
        command_output(set_cursor);
        image = handle->pointer_images.borrow();
        return image && image->hotspot_x == 3 && image->hotspot_y == 5;
      },
      20s));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 16);
  ASSERT_EQ(image->pixels.size(), 16u * 16 * 4);
  std::size_t differing = 0;
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 16; ++x) {
      const std::uint8_t* p = &image->pixels[(y * 16 + x) * 4];
      const std::uint8_t grey = y < 8 ? 0 : 255;
      differing += x < 8 ? (p[0] != grey || p[1] != grey || p[2] != grey || p[3] != 255) : p[3] != 0;
    }
  EXPECT_EQ(differing, 0u) << "pixels not as the cursor's bits and mask say";
  command_output("xsetroot -cursor_name left_ptr");
  handle->cancel.cancel();
  EXPECT_TRUE(wait_until([&] { return handle->state.borrow().phase == SessionPhase::Closed; }, 20s));
  std::filesystem::remove_all(folder);
}

}  // namespace
