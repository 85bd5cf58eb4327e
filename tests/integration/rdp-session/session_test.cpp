// The RDP engine against freerdp-shadow-cli3 (TLS, and CredSSP with a SAM file): the phases in
// order, the trust decision, sign-in, cancellation and reconnection; then the connected session's
// picture against the server's screen and its input as the server's display sees it.
#include "logging/log.hpp"
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "runtime/runtime.hpp"
#include "stop_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace {

using namespace std::chrono_literals;
using integration_support::accepts_connections;
using integration_support::start_process;
using integration_support::wait_until;
using rdp_engine::session::RdpConfig;
using rdp_engine::session::RdpSessionHandle;
using rdp_engine::session::RdpSnapshot;
using session_core::SessionPhase;
using session_core::error::FailureReason;
namespace command = rdp_engine::session::command;

using integration_support::command_output;
std::filesystem::path scratch_folder(const std::string& name) {
  auto path = std::filesystem::path(::testing::TempDir()) / fmt::format("rdp-session-{}-{}", ::getpid(), name);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// The phases the engine logs, in order.
class PhaseLog : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "rdp_engine::session" || record.message != "state" || !record.fields) return;
    for (const auto& field : *record.fields) {
      if (field.name == "state") {
        std::lock_guard lock(mutex_);
        phases_.push_back(field.value);
      }
    }
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(phases_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> phases_;
};

// One shadow server on a loopback port with a HOME of its own, where it keeps its certificate.
class ShadowServer {
 public:
  ShadowServer(bool nla, std::filesystem::path home)
      : nla_(nla), home_(std::move(home)), port_(integration_support::free_loopback_port()) {}
  ~ShadowServer() { stop(); }

  bool start() {
    std::vector<std::string> args{"freerdp-shadow-cli3", fmt::format("/port:{}", port_), "/bind-address:127.0.0.1"};
    if (nla_) {
      const auto sam = home_ / "SAM";
      std::ofstream(sam) << command_output("winpr-hash3 -u tester -p 'Passw0rd!' -f sam");
      args.push_back("/sam-file:" + sam.string());
      args.push_back("/sec:nla");
    } else {
      args.push_back("/sec:tls");
      args.push_back("-auth");
    }
    pid_ = start_process(args, {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "WLOG_LEVEL=ERROR"}, (home_ / "shadow.log").string());
    return pid_ > 0 && wait_until([this] { return accepts_connections(port_); }, 30s);
  }

  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // SIGSTOP and SIGCONT.
  void pause(bool on) {
    if (pid_ > 0) ::kill(pid_, on ? SIGSTOP : SIGCONT);
  }

  void stop() {
    integration_support::stop_process(pid_);
    pid_ = -1;
  }

  std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
  std::uint16_t port() const { return port_; }

  std::filesystem::path certificate() const { return home_ / ".config/freerdp/shadow/shadow.crt"; }

  // openssl's SHA-256 of the certificate's DER form.
  rdp_engine::session::Fingerprint fingerprint() const {
    const auto crt = certificate();
    const std::string hex =
        command_output(fmt::format("openssl x509 -in '{}' -outform DER | sha256sum", crt.string()));
    rdp_engine::session::Fingerprint digest{};
    for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i) {
      digest[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return digest;
  }

 private:
  bool nla_;
  std::filesystem::path home_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

class RdpSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // FreeRDP's own client files go to a scratch HOME, so a test can plant them.
    client_home_ = new std::filesystem::path(scratch_folder("client"));
    ::setenv("HOME", client_home_->c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*client_home_ / ".config").c_str(), 1);
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    tls_ = new ShadowServer(false, scratch_folder("tls"));
    nla_ = new ShadowServer(true, scratch_folder("nla"));
    started_ = tls_->start() && nla_->start();
    logging::set_filter(logging::Filter::parse("info,rdp_engine::session=debug"));
    phase_log_ = std::make_shared<PhaseLog>();
    logging::add_sink(phase_log_);
  }

  static void TearDownTestSuite() {
    logging::remove_sink(phase_log_);
    delete tls_;
    delete nla_;
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << "freerdp-shadow-cli3 did not start";
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    phase_log_->take();
  }

  RdpSessionHandle start(RdpConfig config) {
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    EXPECT_TRUE(handle);
    return std::move(*handle);
  }

  static RdpSnapshot wait_for(const RdpSessionHandle& handle, const std::function<bool(const RdpSnapshot&)>& done,
                              std::chrono::seconds limit = 60s) {
    RdpSnapshot state;
    const bool reached = wait_until(
        [&] {
          state = handle.state.borrow();
          return done(state);
        },
        limit);
    if (!reached) {
      ADD_FAILURE() << "phase " << session_core::name(state.phase)
                    << (state.last_error ? " error " + state.last_error->message : std::string());
    }
    return state;
  }

  static RdpSnapshot wait_for_phase(const RdpSessionHandle& handle, SessionPhase phase) {
    return wait_for(handle, [phase](const RdpSnapshot& s) {
      return s.phase == phase || s.phase == SessionPhase::Failed || s.phase == SessionPhase::Closed;
    });
  }

  static RdpSnapshot close(const RdpSessionHandle& handle) {
    handle.cancel.cancel();
    RdpSnapshot end = wait_for_phase(handle, SessionPhase::Closed);
    EXPECT_EQ(end.phase, SessionPhase::Closed) << (end.last_error ? end.last_error->message : std::string());
    return end;
  }

  // A TLS session to the shared server, connected with its desktop size known.
  RdpSessionHandle connect_tls(RdpConfig config) {
    config.trusted_certificate = tls_->fingerprint();
    auto handle = start(std::move(config));
    const RdpSnapshot connected = wait_for(handle, [](const RdpSnapshot& s) {
      return (s.phase == SessionPhase::Connected && s.desktop_size) || s.phase == SessionPhase::Failed ||
             s.phase == SessionPhase::Closed;
    });
    EXPECT_EQ(connected.phase, SessionPhase::Connected);
    return handle;
  }

  static RdpConfig nla_config(std::string_view password) {
    RdpConfig config = RdpConfig::create(nla_->address()).with_credentials("tester", password);
    config.trusted_certificate = nla_->fingerprint();
    return config;
  }

  static inline std::filesystem::path* client_home_ = nullptr;
  static inline ShadowServer* tls_ = nullptr;
  static inline ShadowServer* nla_ = nullptr;
  static inline bool started_ = false;
  static inline std::shared_ptr<PhaseLog> phase_log_;
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(RdpSessionTest, TlsFirstUseAsksThenConnects) {
  auto handle = start(RdpConfig::create(tls_->address()));
  const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingTrustDecision);
  ASSERT_EQ(asking.phase, SessionPhase::AwaitingTrustDecision);
  ASSERT_TRUE(asking.certificate_change);
  EXPECT_FALSE(asking.certificate_change->remembered);
  EXPECT_EQ(asking.certificate_change->presented, tls_->fingerprint());
  EXPECT_EQ(asking.presented_certificate, tls_->fingerprint());
  EXPECT_FALSE(asking.encrypted);

  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::TrustCertificate{true})));
  const RdpSnapshot connected = wait_for_phase(handle, SessionPhase::Connected);
  ASSERT_EQ(connected.phase, SessionPhase::Connected);
  EXPECT_EQ(connected.security, session_core::SecurityKind::RdpTls);
  EXPECT_EQ(connected.transport_protection, std::optional<std::uint8_t>(1));
  EXPECT_TRUE(connected.encrypted);
  EXPECT_FALSE(connected.certificate_change);
  EXPECT_TRUE(connected.connected_at);
  ASSERT_TRUE(connected.desktop_size);
  EXPECT_GT(connected.desktop_size->width, 0);
  EXPECT_EQ(close(handle).last_error, std::nullopt);
  EXPECT_EQ(phase_log_->take(),
            (std::vector<std::string>{"Resolving", "Connecting", "NegotiatingProtocol", "NegotiatingSecurity",
                                      "AwaitingTrustDecision", "NegotiatingSecurity", "ReceivingServerInit",
                                      "InitializingFramebuffer", "Connected", "Closed"}));
}

TEST_F(RdpSessionTest, NlaWithARememberedCertificateSignsInWithoutAQuestion) {
  auto handle = start(nla_config("Passw0rd!"));
  const RdpSnapshot connected = wait_for_phase(handle, SessionPhase::Connected);
  ASSERT_EQ(connected.phase, SessionPhase::Connected);
  EXPECT_EQ(connected.security, session_core::SecurityKind::RdpHybrid);
  EXPECT_EQ(connected.transport_protection, std::optional<std::uint8_t>(0));
  EXPECT_EQ(connected.presented_certificate, nla_->fingerprint());
  auto phases = phase_log_->take();
  phases.resize(std::min<std::size_t>(phases.size(), 8));
  EXPECT_EQ(phases, (std::vector<std::string>{"Resolving", "Connecting", "NegotiatingProtocol", "NegotiatingSecurity",
                                              "Authenticating", "ReceivingServerInit", "InitializingFramebuffer",
                                              "Connected"}));
  // The shadow server may drop a client that runs no active session yet; only the start counts.
  handle.cancel.cancel();
}

TEST_F(RdpSessionTest, AWrongPasswordIsAskedForAgainAndTheRightOneConnects) {
  RdpConfig config = nla_config("wrong");
  config.ask_credentials = true;
  auto handle = start(std::move(config));
  const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingCredentials);
  ASSERT_EQ(asking.phase, SessionPhase::AwaitingCredentials);
  ASSERT_TRUE(asking.sign_in_prompt);
  ASSERT_TRUE(asking.sign_in_prompt->rejection);
  std::printf("wrong password: %s\n", asking.sign_in_prompt->rejection->c_str());
  // The shadow server's refusal carries a status code when it has one; else the library's
  // generic failure stands.
  const std::string& rejection = *asking.sign_in_prompt->rejection;
  EXPECT_TRUE(rejection.starts_with("the host refused the sign-in (NTSTATUS 0x") ||
              rejection == "sign-in failed: An authentication failure aborted the connection.")
      << rejection;

  command::SignIn answer{session_core::CredentialKind::WindowsAccount, "tester", {}};
  answer.password.assign("Passw0rd!");
  ASSERT_TRUE(handle.commands.try_send(std::move(answer)));
  const RdpSnapshot connected = wait_for_phase(handle, SessionPhase::Connected);
  EXPECT_EQ(connected.phase, SessionPhase::Connected);
  EXPECT_FALSE(connected.sign_in_prompt);
  close(handle);
}

TEST_F(RdpSessionTest, NoAccountForCredSspFailsBeforeAnyExchange) {
  RdpConfig config = RdpConfig::create(nla_->address());
  config.trusted_certificate = nla_->fingerprint();
  auto handle = start(std::move(config));
  const RdpSnapshot end = wait_for_phase(handle, SessionPhase::Failed);
  ASSERT_TRUE(end.last_error);
  EXPECT_EQ(end.last_error->reason, FailureReason::AccountRequired);
  EXPECT_EQ(end.last_error->message, "the host requires an account before the session, and none was given");
}

TEST_F(RdpSessionTest, AnswersAtTheTrustDecision) {
  struct Case {
    const char* name;
    std::optional<rdp_engine::session::Command> answer;  // none: cancel the session
    SessionPhase end;
  };
  const Case cases[] = {
      {"refused", command::Setting(command::TrustCertificate{false}), SessionPhase::Failed},
      {"disconnect", command::Disconnect{}, SessionPhase::Failed},
      {"cancelled", std::nullopt, SessionPhase::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpConfig config = RdpConfig::create(tls_->address());
    config.trusted_certificate = rdp_engine::session::Fingerprint{1, 2, 3};
    auto handle = start(std::move(config));
    const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingTrustDecision);
    ASSERT_TRUE(asking.certificate_change);
    EXPECT_EQ(asking.certificate_change->remembered, (rdp_engine::session::Fingerprint{1, 2, 3}));
    if (c.answer) {
      ASSERT_TRUE(handle.commands.try_send(*c.answer));
    } else {
      handle.cancel.cancel();
    }
    const RdpSnapshot end = wait_for_phase(handle, c.end);
    EXPECT_EQ(end.phase, c.end);
    EXPECT_FALSE(end.certificate_change);
    if (c.end == SessionPhase::Failed) {
      ASSERT_TRUE(end.last_error);
      EXPECT_EQ(end.last_error->reason, FailureReason::CertificateRejected);
      EXPECT_EQ(end.last_error->message, "the host's certificate changed and was not accepted");
    } else {
      EXPECT_FALSE(end.last_error);
    }
  }
}

TEST_F(RdpSessionTest, FilesTheLibraryWouldTrustOnItsOwnAreIgnored) {
  const auto config_dir = *client_home_ / ".config/freerdp";
  std::filesystem::create_directories(config_dir / "server");
  std::filesystem::copy_file(tls_->certificate(), config_dir / "server" / fmt::format("127.0.0.1_{}.pem", tls_->port()),
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(config_dir / "certificates.json") << R"({"ignore": true})";

  auto handle = start(RdpConfig::create(tls_->address()));
  const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingTrustDecision);
  EXPECT_EQ(asking.phase, SessionPhase::AwaitingTrustDecision);
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::TrustCertificate{false})));
  const RdpSnapshot end = wait_for_phase(handle, SessionPhase::Failed);
  ASSERT_TRUE(end.last_error);
  EXPECT_EQ(end.last_error->reason, FailureReason::CertificateRejected);
  std::filesystem::remove_all(config_dir);
}

TEST_F(RdpSessionTest, CancelWhileASilentPeerHoldsTheConnection) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto handle = start(RdpConfig::create(fmt::format("127.0.0.1:{}", silent.local_endpoint().port())));
  asio::ip::tcp::socket accepted(io);
  silent.accept(accepted);
  wait_for_phase(handle, SessionPhase::NegotiatingProtocol);
  std::this_thread::sleep_for(200ms);  // let the connection request go out and the read begin
  const RdpSnapshot end = close(handle);
  EXPECT_EQ(end.phase, SessionPhase::Closed);
  EXPECT_FALSE(end.last_error);
}

TEST_F(RdpSessionTest, ALostConnectionReconnectsWithoutAQuestion) {
  ShadowServer server(false, scratch_folder("reconnect"));
  ASSERT_TRUE(server.start());
  RdpConfig config = RdpConfig::create(server.address());
  config.auto_reconnect = true;
  auto handle = start(std::move(config));
  wait_for_phase(handle, SessionPhase::AwaitingTrustDecision);
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::TrustCertificate{true})));
  ASSERT_EQ(wait_for_phase(handle, SessionPhase::Connected).phase, SessionPhase::Connected);
  phase_log_->take();

  server.kill_hard();
  const RdpSnapshot waiting = wait_for_phase(handle, SessionPhase::Reconnecting);
  ASSERT_EQ(waiting.phase, SessionPhase::Reconnecting);
  ASSERT_TRUE(waiting.reconnect);
  EXPECT_EQ(waiting.reconnect->attempt, 1u);
  EXPECT_EQ(waiting.reconnect->max_attempts, 8u);
  ASSERT_TRUE(waiting.last_error);
  EXPECT_EQ(waiting.last_error->kind, session_core::error::SessionErrorKind::Connect);
  ASSERT_TRUE(server.start());

  const RdpSnapshot again = wait_for(handle, [](const RdpSnapshot& s) {
    return s.phase == SessionPhase::Connected || s.phase == SessionPhase::Failed || s.phase == SessionPhase::Closed;
  });
  EXPECT_EQ(again.phase, SessionPhase::Connected);
  EXPECT_GE(again.reconnects, 1u);
  close(handle);
  const auto phases = phase_log_->take();
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "AwaitingTrustDecision"), 0);
}

TEST_F(RdpSessionTest, WithoutAutomaticReconnectionALostConnectionFails) {
  ShadowServer server(false, scratch_folder("no-reconnect"));
  ASSERT_TRUE(server.start());
  RdpConfig config = RdpConfig::create(server.address());
  auto handle = start(std::move(config));
  wait_for_phase(handle, SessionPhase::AwaitingTrustDecision);
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::TrustCertificate{true})));
  ASSERT_EQ(wait_for_phase(handle, SessionPhase::Connected).phase, SessionPhase::Connected);
  server.kill_hard();
  const RdpSnapshot end = wait_for_phase(handle, SessionPhase::Failed);
  EXPECT_EQ(end.phase, SessionPhase::Failed);
  ASSERT_TRUE(end.last_error);
  EXPECT_EQ(end.last_error->kind, session_core::error::SessionErrorKind::Connect);
}

// The server's screen as RGB bytes, row after row.
std::vector<std::uint8_t> screen_rgb() {
  const std::string bytes = command_output("xwd -root | convert xwd:- -alpha off rgb:-");
  return {bytes.begin(), bytes.end()};
}

// The session's framebuffer as RGB bytes (its pixels are B, G, R, X in memory).
std::vector<std::uint8_t> framebuffer_rgb(const RdpSessionHandle& handle, std::uint32_t& width,
                                          std::uint32_t& height) {
  std::shared_lock lock(handle.framebuffer->lock);
  const auto& fb = handle.framebuffer->framebuffer;
  width = fb.width();
  height = fb.height();
  const auto pixels = fb.storage_as_slice();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * fb.stride();
    for (std::uint32_t x = 0; x < width; ++x) {
      rgb.push_back(row[4 * x + 2]);
      rgb.push_back(row[4 * x + 1]);
      rgb.push_back(row[4 * x]);
    }
  }
  return rgb;
}

// The X events of the server's root window, as xev prints them.
class XevLog {
 public:
  explicit XevLog(const std::filesystem::path& file) : file_(file) {
    std::filesystem::remove(file_);
    pid_ = start_process({"stdbuf", "-oL", "xev", "-root", "-event", "keyboard", "-event", "button", "-event",
                          "mouse"},
                         {}, file_.string());
  }
  ~XevLog() { integration_support::stop_process(pid_); }
  std::string text() const {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until `needle` has appeared `times` times.
  bool saw(const std::string& needle, std::size_t times = 1) const {
    return wait_until(
        [&] {
          const std::string all = text();
          std::size_t count = 0;
          for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++count;
          return count >= times;
        },
        15s);
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

using session_core::input::ButtonEvent;
using session_core::input::KeyEvent;
using session_core::input::ScrollEvent;
using session_core::input::TextEvent;
constexpr std::uint8_t kKeyA = 19;

TEST_F(RdpSessionTest, TheFramebufferShowsTheServersScreen) {
  command_output("xsetroot -solid '#3a6ea5'");
  const pid_t logo = start_process({"xlogo", "-geometry", "300x200+40+60"});
  for (const std::uint32_t depth : {32u, 24u, 16u, 15u}) {
    SCOPED_TRACE(depth);
    RdpConfig config = RdpConfig::create(tls_->address());
    config.color_depth = depth;
    auto handle = connect_tls(std::move(config));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> ours;
    std::vector<std::uint8_t> screen;
    // 16 and 15 bits keep 5 or 6 bits of a channel: each may differ by what the low bits held.
    // At 24 bits the shadow server's own encoding moves a channel by up to 2.
    const int tolerance = depth == 32 ? 0 : depth == 24 ? 2 : 8;
    std::size_t differing = 0;
    const bool same = wait_until(
        [&] {
          ours = framebuffer_rgb(handle, width, height);
          screen = screen_rgb();
          if (ours.size() != screen.size()) return false;
          differing = 0;
          for (std::size_t i = 0; i < ours.size(); ++i) differing += std::abs(ours[i] - screen[i]) > tolerance;
          return differing == 0;
        },
        30s);
    EXPECT_TRUE(same) << width << "x" << height << ", " << differing << " channel values differ";
    for (std::size_t i = 0; !same && i + 2 < std::min(ours.size(), screen.size()); i += 3) {
      if (std::abs(ours[i] - screen[i]) <= tolerance && std::abs(ours[i + 1] - screen[i + 1]) <= tolerance &&
          std::abs(ours[i + 2] - screen[i + 2]) <= tolerance) {
        continue;
      }
      ADD_FAILURE() << "first at " << i / 3 << ": " << int(ours[i]) << "," << int(ours[i + 1]) << ","
                    << int(ours[i + 2]) << " vs " << int(screen[i]) << "," << int(screen[i + 1]) << ","
                    << int(screen[i + 2]);
      break;
    }
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 800u);
    auto update = handle.mailbox->take();
    ASSERT_TRUE(update);
    EXPECT_NE(update->generation, 0u);
    EXPECT_FALSE(close(handle).last_error);
  }
  integration_support::stop_process(logo);
}

TEST_F(RdpSessionTest, InputReachesTheServersDisplayAndHeldKeysAreReleasedAtTheEnd) {
  XevLog xev(scratch_folder("xev") / "xev.log");
  auto handle = connect_tls(RdpConfig::create(tls_->address()));
  // xev may start listening after the first tap: tap until it sees one.
  ASSERT_TRUE(wait_until(
      [&] {
        handle.input->send(KeyEvent{'a', true, false, kKeyA});
        handle.input->send(KeyEvent{'a', false, false, kKeyA});
        return xev.text().find("(keysym 0x61, a)") != std::string::npos;
      },
      20s));
  EXPECT_TRUE(xev.saw("KeyRelease event"));
  const auto before = xev.text().size();

  ASSERT_TRUE(handle.input->send(TextEvent{'A'}));
  EXPECT_TRUE(xev.saw("(keysym 0xffe1, Shift_L)", 2));
  EXPECT_TRUE(xev.saw("(keysym 0x41, A)"));
  ASSERT_TRUE(handle.input->send(session_core::input::PointerMove{321, 123, 0}));
  EXPECT_TRUE(xev.saw("root:(321,123)"));
  for (const auto& [mask, number] : {std::pair{0x01, 1}, std::pair{0x02, 2}, std::pair{0x04, 3}}) {
    handle.input->send(ButtonEvent{321, 123, session_core::input::Button::Left, static_cast<std::uint8_t>(mask), true});
    handle.input->send(ButtonEvent{321, 123, session_core::input::Button::Left, 0, false});
    EXPECT_TRUE(xev.saw(fmt::format("button {},", number), 2)) << number;
  }
  handle.input->send(ScrollEvent{0, 0, 0, 1});
  handle.input->send(ScrollEvent{0, 0, 0, -1});
  EXPECT_TRUE(xev.saw("button 4,", 2));
  EXPECT_TRUE(xev.saw("button 5,", 2));
  EXPECT_GT(xev.text().size(), before);

  // A key still held when the session closes is released on the server.
  const auto count = [&](const std::string& needle) {
    const std::string all = xev.text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  };
  const std::size_t presses = count("KeyPress");
  ASSERT_TRUE(handle.input->send(KeyEvent{'a', true, false, kKeyA}));
  ASSERT_TRUE(wait_until([&] { return count("KeyPress") > presses; }, 15s));
  const std::size_t released = count("KeyRelease");
  EXPECT_FALSE(close(handle).last_error);
  EXPECT_TRUE(wait_until([&] { return count("KeyRelease") > released; }, 10s)) << xev.text().substr(before);
}

TEST_F(RdpSessionTest, RefreshAndAResizeBeforeDisplayControlKeepTheSession) {
  auto handle = connect_tls(RdpConfig::create(tls_->address()));
  ASSERT_TRUE(handle.commands.try_send(rdp_engine::session::Command(command::Refresh{})));
  // A display control resize is kept until the host offers the channel, which this one does not.
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::Resize{1001, 150})));
  // The session goes on, with nothing of display control ready.
  const RdpSnapshot later = wait_for(handle, [](const RdpSnapshot& s) { return s.bytes_received > 0; });
  EXPECT_EQ(later.phase, SessionPhase::Connected);
  EXPECT_FALSE(later.display_control_ready);
  EXPECT_FALSE(close(handle).last_error);
}

TEST_F(RdpSessionTest, AHostWithoutAClipboardAnswersEveryRequestWithAnEmptyRecordAtOnce) {
  auto handle = connect_tls(RdpConfig::create(tls_->address()));
  // The shadow server never sends its clipboard's ready message.
  for (int i = 0; i < 2; ++i) {
    const auto before = handle.host_clipboard.borrow();
    ASSERT_TRUE(handle.commands.try_send(rdp_engine::session::Command(command::RequestHostClipboard{})));
    ASSERT_TRUE(wait_until([&] { return handle.host_clipboard.borrow() != before; }, 2s));
    const auto answer = handle.host_clipboard.borrow();
    EXPECT_TRUE(answer->complete);
    EXPECT_TRUE(answer->content.empty());
  }
  ASSERT_TRUE(handle.commands.try_send(
      rdp_engine::session::Command(command::OfferFlavors{session_core::ClipboardFlavors{true, false, false, false}})));
  EXPECT_EQ(handle.host_requests.borrow(), 0u);
  EXPECT_FALSE(close(handle).last_error);
}

// Counts what the session asks of it; the shadow server captures no sound.
class CountingSoundFactory final : public rdp_engine::session::SoundOutputFactory {
 public:
  std::unique_ptr<rdp_engine::session::SoundOutput> open(std::uint32_t, std::uint16_t) override {
    ++opened;
    return nullptr;
  }
  std::atomic<int> opened{0};
};

TEST_F(RdpSessionTest, WithASoundFactoryTheSoundChannelLoadsAndTheSessionRuns) {
  auto factory = std::make_shared<CountingSoundFactory>();
  RdpConfig config = RdpConfig::create(tls_->address()).with_sound_output(factory);
  auto handle = connect_tls(std::move(config));
  const RdpSnapshot later = wait_for(handle, [](const RdpSnapshot& s) { return s.bytes_received > 0; });
  EXPECT_EQ(later.phase, SessionPhase::Connected);
  EXPECT_FALSE(later.sound_format);
  EXPECT_EQ(factory->opened, 0);
  EXPECT_FALSE(close(handle).last_error);
}

TEST_F(RdpSessionTest, AServerThatStopsReadingEndsTheSession) {
  ShadowServer server(false, scratch_folder("stopped"));
  ASSERT_TRUE(server.start());
  RdpConfig config = RdpConfig::create(server.address());
  config.trusted_certificate = server.fingerprint();
  auto handle = start(std::move(config));
  ASSERT_EQ(wait_for_phase(handle, SessionPhase::Connected).phase, SessionPhase::Connected);
  server.pause(true);
  bool refused = false;
  int sent = 0;
  session_core::input::InputResult result;
  // Repeats of a held key: each is an event of its own (pointer moves would only replace each other).
  ASSERT_TRUE(handle.input->send(KeyEvent{0xFFFFFFFF, true, false, 100}));
  for (; sent < 20'000'000 && !refused; ++sent) {
    result = handle.input->send(KeyEvent{0xFFFFFFFF, true, true, 100});
    refused = !result;
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(result, std::unexpected(session_core::input::InputRefusal::Backpressure)) << sent << " events";
  const RdpSnapshot end = wait_for_phase(handle, SessionPhase::Failed);
  server.pause(false);
  ASSERT_TRUE(end.last_error);
  EXPECT_EQ(end.last_error->message, "the server stopped reading; input has nowhere to go");
  EXPECT_EQ(end.last_error->kind, session_core::error::SessionErrorKind::InputBackpressure);
}

}  // namespace

namespace {

// One scripted host per case (credssp_peer.py): what the host sends decides the session's error.
class ScriptedPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    folder_ = new std::filesystem::path(scratch_folder("peer"));
    const auto key = (*folder_ / "peer.key").string();
    const auto crt = (*folder_ / "peer.crt").string();
    integration_support::run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=peer",
                                      "-days", "2", "-keyout", key, "-out", crt});
    const std::string hex = command_output(fmt::format("openssl x509 -in '{}' -outform DER | sha256sum", crt));
    for (std::size_t i = 0; i < fingerprint_.size() && 2 * i + 1 < hex.size(); ++i) {
      fingerprint_[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
  }

  void SetUp() override {
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }

  struct PeerSession {
    std::FILE* peer = nullptr;
    std::optional<RdpSessionHandle> handle;
  };

  // A session against a peer in `mode`; the peer ends with the connection (pclose waits for it).
  PeerSession start_peer_session(const std::string& mode, bool with_account = true, std::uint32_t protocol = 2) {
    const std::string line = fmt::format("python3 '{}' --cert '{}' --key '{}' --mode '{}' --protocol {}",
                                         CREDSSP_PEER, (*folder_ / "peer.crt").string(),
                                         (*folder_ / "peer.key").string(), mode, protocol);
    PeerSession session;
    session.peer = ::popen(line.c_str(), "r");
    if (!session.peer) return session;
    char port[32] = {};
    if (!std::fgets(port, sizeof port, session.peer)) {
      ADD_FAILURE() << "the peer did not start";
      return session;
    }
    RdpConfig config = RdpConfig::create(fmt::format("127.0.0.1:{}", std::atoi(port)));
    if (with_account) {
      RdpConfig account = std::move(config).with_credentials("tester", "Passw0rd!");
      config = std::move(account);
    }
    config.trusted_certificate = fingerprint_;
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    EXPECT_TRUE(handle);
    if (handle) session.handle = std::move(*handle);
    return session;
  }

  static RdpSnapshot wait_for_end(const RdpSessionHandle& handle) {
    RdpSnapshot state;
    wait_until(
        [&] {
          state = handle.state.borrow();
          return state.phase == SessionPhase::Failed || state.phase == SessionPhase::Closed;
        },
        60s);
    return state;
  }

  // The error of a session against a peer in `mode`.
  std::optional<session_core::error::SessionError> failure(const std::string& mode, bool with_account = true,
                                                            std::uint32_t protocol = 2) {
    PeerSession session = start_peer_session(mode, with_account, protocol);
    if (!session.handle) {
      if (session.peer) ::pclose(session.peer);
      return std::nullopt;
    }
    const RdpSnapshot state = wait_for_end(*session.handle);
    session.handle->cancel.cancel();
    ::pclose(session.peer);
    EXPECT_EQ(state.phase, SessionPhase::Failed);
    return state.last_error;
  }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline rdp_engine::session::Fingerprint fingerprint_{};
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(ScriptedPeerTest, TheHostsStatusCodeDecidesTheError) {
  struct Case {
    const char* code;
    FailureReason reason;
    const char* message;
  };
  const Case cases[] = {
      {"C000006D", FailureReason::WrongCredentials, "the host rejected the account or password"},
      {"C000006A", FailureReason::WrongCredentials, "the host rejected the account or password"},
      {"C0000071", FailureReason::PasswordExpired, "the account's password has expired"},
      {"C0000072", FailureReason::AccountDisabled, "the account is disabled"},
      {"C0000234", FailureReason::AccountLockedOut, "the account is locked out"},
      {"C000006E", FailureReason::RemoteSignInNotAllowed, "the account is not allowed to sign in to this host"},
      {"C000015B", FailureReason::RemoteSignInNotAllowed, "the account is not allowed to sign in to this host"},
      {"C0000022", FailureReason::SignInRefused(0xC0000022), "the host refused the sign-in (NTSTATUS 0xc0000022)"},
      {"C0000224", FailureReason::SignInRefused(0xC0000224), "the host refused the sign-in (NTSTATUS 0xc0000224)"},
      {"C0000193", FailureReason::SignInRefused(0xC0000193), "the host refused the sign-in (NTSTATUS 0xc0000193)"},
      {"C000006B", FailureReason::SignInRefused(0xC000006B), "the host refused the sign-in (NTSTATUS 0xc000006b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto error = failure(std::string("status:") + c.code);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, session_core::error::SessionErrorKind::AuthenticationRejected);
    EXPECT_EQ(error->reason, c.reason);
    EXPECT_EQ(error->message, c.message);
    EXPECT_FALSE(error->show_message);
  }
}

TEST_F(ScriptedPeerTest, NegotiationFailuresGiveTheirTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "server requires Enhanced RDP Security with TLS or CredSSP"},
      {"2", "server only supports Standard RDP Security"},
      {"5", "server requires Enhanced RDP Security with CredSSP"},
      {"99", "unknown negotiation failure (code: 0x00000099)"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const auto error = failure(std::string("negfail:") + code);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, session_core::error::SessionErrorKind::UnsupportedSecurity);
    EXPECT_EQ(error->reason, FailureReason::SecurityNotAgreed);
    EXPECT_EQ(error->message, text);
    EXPECT_TRUE(error->show_message);
  }
}

TEST_F(ScriptedPeerTest, WithoutACodeTheSignInIsIncomplete) {
  for (const char* mode : {"noerror", "close", "short"}) {
    SCOPED_TRACE(mode);
    const auto error = failure(mode);
    ASSERT_TRUE(error);
    std::printf("%s: %s (%s)\n", mode, error->message.c_str(), std::string(session_core::error::name(error->kind)).c_str());
    EXPECT_FALSE(error->reason && error->reason->tag() == FailureReason::Tag::SignInRefused);
    EXPECT_EQ(error->reason, FailureReason::SignInIncomplete);
    EXPECT_EQ(error->message, "sign-in failed: An authentication failure aborted the connection.");
  }
}

TEST_F(ScriptedPeerTest, CancellingEndsAStalledHandshakeOrSignIn) {
  const std::pair<const char*, SessionPhase> cases[] = {
      {"stall-tls", SessionPhase::NegotiatingProtocol},
      {"stall-nla", SessionPhase::Authenticating},
  };
  for (const auto& [mode, stalled_in] : cases) {
    SCOPED_TRACE(mode);
    PeerSession session = start_peer_session(mode);
    ASSERT_TRUE(session.handle);
    const auto& handle = *session.handle;
    EXPECT_TRUE(wait_until([&] { return handle.state.borrow().phase == stalled_in; }, 30s));
    // The phase is published before the wait on the host begins.
    std::this_thread::sleep_for(300ms);
    handle.cancel.cancel();
    const RdpSnapshot end = wait_for_end(handle);
    EXPECT_EQ(end.phase, SessionPhase::Closed);
    EXPECT_FALSE(end.last_error);
    ::pclose(session.peer);
  }
}

TEST_F(ScriptedPeerTest, NoAccountSendsNoTsRequest) {
  const auto error = failure("status:C000006D", false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, FailureReason::AccountRequired);
}

}  // namespace
