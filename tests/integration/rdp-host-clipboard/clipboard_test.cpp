// The host's clipboard and ours over the clipboard channel, against a scripted host: the
// formats it names, its failure flag, answers past each limit, a backlog of its requests and
// an answer it sends unasked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_peer.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using integration_support::ScriptedRdpPeer;
using integration_support::wait_until;
using rdp_engine::session::RdpConfig;
using rdp_engine::session::RdpSessionHandle;
using rdp_engine::session::RdpSnapshot;
using session_core::SessionPhase;
namespace command = rdp_engine::session::command;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHostPng = 49300;
constexpr std::uint32_t kHostRtf = 49301;

Bytes utf16(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class RdpClipboard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("velmarquin-rdp-clipboard-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_ / "home");
    ::setenv("HOME", (*folder_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*folder_ / "home/.config").c_str(), 1);
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    peer_ = ScriptedRdpPeer::start(*folder_ / "peer").release();
  }
  static void TearDownTestSuite() {
    delete peer_;
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(peer_) << "the scripted host did not start";
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    RdpConfig config = RdpConfig::create(peer_->address());
    config.trusted_certificate = peer_->fingerprint();
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    ASSERT_TRUE(handle);
    handle_ = std::make_unique<RdpSessionHandle>(std::move(*handle));
    ASSERT_EQ(state([](const RdpSnapshot& s) { return s.phase == SessionPhase::Connected; }).phase,
              SessionPhase::Connected);
    ASSERT_TRUE(peer_->wait_for_clipboard(10s));
  }

  void TearDown() override {
    if (!handle_) return;
    handle_->cancel.cancel();
    EXPECT_EQ(state([](const RdpSnapshot&) { return false; }).phase, SessionPhase::Closed);
  }

  RdpSnapshot state(const std::function<bool(const RdpSnapshot&)>& done) {
    RdpSnapshot now;
    wait_until(
        [&] {
          now = handle_->state.borrow();
          return done(now) || now.phase == SessionPhase::Failed || now.phase == SessionPhase::Closed;
        },
        30s);
    return now;
  }

  // The host names its formats; the session publishes the promise.
  void host_offers(const ScriptedRdpPeer::Formats& formats) {
    const auto before = handle_->host_clipboard.borrow();
    ASSERT_TRUE(peer_->offer(formats));
    ASSERT_TRUE(wait_until([&] { return handle_->host_clipboard.borrow() != before; }, 10s));
  }

  // A paste: the session asks for every promised flavour and publishes the answers together.
  std::shared_ptr<const session_core::RemoteClipboard> paste() {
    const auto before = handle_->host_clipboard.borrow();
    EXPECT_TRUE(handle_->commands.try_send(rdp_engine::session::Command(command::RequestHostClipboard{})));
    EXPECT_TRUE(wait_until(
        [&] {
          const auto now = handle_->host_clipboard.borrow();
          return now != before && now && now->complete;
        },
        60s));
    return handle_->host_clipboard.borrow();
  }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline ScriptedRdpPeer* peer_ = nullptr;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<RdpSessionHandle> handle_;
};

TEST_F(RdpClipboard, TheHostsFormatsArriveByNameWithinTheirLimits) {
  struct Case {
    const char* what;
    ScriptedRdpPeer::Answer text, png, rtf;
    std::optional<std::string> want_text;
    bool want_png, want_rtf;
  };
  const Bytes png = bytes("\x89PNG\r\n\x1a\n-not-decoded-");
  const Case cases[] = {
      {"all three", {false, utf16("one\r\ntwo")}, {false, png}, {false, bytes(std::string("{\\rtf1 x}\0", 10))},
       "one\ntwo", true, true},
      {"the failure flag", {true, {}}, {false, png}, {true, {}}, std::nullopt, true, false},
      {"text and RTF past their limits", {false, Bytes(33'554'434, 'a')}, {false, png},
       {false, Bytes(16'777'217, 'r')}, std::nullopt, true, false},
      {"a PNG past its limit", {false, utf16("t")}, {false, Bytes(67'108'865, 'p')}, {false, bytes("{\\rtf1}")},
       "t", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_->answer_requests([&](std::uint32_t format) {
      return format == 13 ? c.text : format == kHostPng ? c.png : c.rtf;
    });
    host_offers({{13, ""}, {kHostPng, "PNG"}, {kHostRtf, "Rich Text Format"}});
    const auto promised = handle_->host_clipboard.borrow();
    ASSERT_TRUE(promised);
    EXPECT_TRUE(promised->flavors.text && promised->flavors.png && promised->flavors.rtf);
    const auto pasted = paste();
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->content.text, c.want_text);
    EXPECT_EQ(pasted->content.png.has_value(), c.want_png);
    if (c.want_png) {
      EXPECT_EQ(*pasted->content.png, png);
    }
    EXPECT_EQ(pasted->content.rtf.has_value(), c.want_rtf);
  }
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

TEST_F(RdpClipboard, AnAnswerTooLargeForTheChannelGivesAnEmptyPasteAndTheSessionGoesOn) {
  peer_->answer_requests([](std::uint32_t) { return ScriptedRdpPeer::Answer{false, Bytes(100u << 20, 'x')}; });
  host_offers({{13, ""}});
  const auto dropped = paste();
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->content.empty());
  peer_->answer_requests([](std::uint32_t) { return ScriptedRdpPeer::Answer{false, utf16("after")}; });
  EXPECT_EQ(paste()->content.text, "after") << "the next answer pairs with its own request";
  EXPECT_EQ(handle_->state.borrow().phase, SessionPhase::Connected);
}

TEST_F(RdpClipboard, AnAnswerNobodyAskedForIsDroppedAndPairingHolds) {
  peer_->answer_requests([](std::uint32_t) { return ScriptedRdpPeer::Answer{false, utf16("asked")}; });
  host_offers({{13, ""}});
  const auto before = handle_->host_clipboard.borrow();
  ASSERT_TRUE(peer_->send_answer({false, utf16("unasked")}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handle_->host_clipboard.borrow(), before);
  EXPECT_EQ(paste()->content.text, "asked");
}

TEST_F(RdpClipboard, TheHostsNinthWaitingRequestIsRefusedAtOnce) {
  ASSERT_TRUE(handle_->commands.try_send(
      rdp_engine::session::Command(command::OfferFlavors{session_core::ClipboardFlavors{true, false, false, false}})));
  ASSERT_TRUE(wait_until([&] { return peer_->wait_for_clipboard(1ms); }, 5s));
  std::this_thread::sleep_for(200ms);  // the offer reaches the host before its requests
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(peer_->request(13));
  ASSERT_TRUE(wait_until([&] { return peer_->client_answers().size() == 1; }, 10s));
  EXPECT_TRUE(peer_->client_answers()[0].failed);
  EXPECT_TRUE(wait_until([&] { return handle_->host_requests.borrow() >= 8; }, 5s));
  ASSERT_TRUE(handle_->commands.try_send(
      rdp_engine::session::Command(command::LocalContent{session_core::ClipboardContent::from_text("hi\nyou")})));
  ASSERT_TRUE(wait_until([&] { return peer_->client_answers().size() == 9; }, 10s));
  const auto answers = peer_->client_answers();
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i].failed) << i;
    EXPECT_EQ(answers[i].bytes, utf16("hi\r\nyou")) << i;
  }
}

}  // namespace
