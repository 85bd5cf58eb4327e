// Sessions of the engine against a real Xtigervnc: what the framebuffer shows, what follows a
// desktop resize on the server, and what a lost server does to a session.
#include "runtime/runtime.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/spawn.hpp"
#include "processes.hpp"
#include "stop_process.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using integration_support::free_loopback_port;
using integration_support::start_process;
using integration_support::wait_until;
using session_core::SessionPhase;
using session_core::SessionSnapshot;
using vnc_engine::session::VncSessionHandle;

// Runs the command through the shell and gathers its standard output as raw bytes. The exit status
// is dropped, so a command that fails shows up to the caller only as empty or unexpected output.
std::vector<std::uint8_t> command_output(const std::string& command) {
  std::vector<std::uint8_t> out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::uint8_t chunk[65536];
  // A short read appends just the n bytes received; fread gives 0 at end of output, which ends the
  // loop.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.insert(out.end(), chunk, chunk + n);
  ::pclose(pipe);
  return out;
}

// A display number no X server holds, claimed the way the integration scripts claim theirs (a
// directory made atomically, lapsing after ten minutes), so that tests running at the same time
// never start their servers on one number.
int free_display() {
  const std::string claims = "/tmp/velmarquin-display-claims";
  // The mode given to mkdir is cut down by the umask, so whoever creates the directory widens it
  // afterwards. The sticky bit lets every user add claims without removing those of others.
  if (::mkdir(claims.c_str(), 0777) == 0) ::chmod(claims.c_str(), 01777);
  // Without write access no claim can be made; the search then relies on the X server's own traces
  // alone.
  const bool can_claim = ::access(claims.c_str(), W_OK) == 0;
  for (int n = 40; n < 200; ++n) {
    struct stat info {};
    // Either trace is enough to pass over the number: the lock file or the socket of a display.
    if (::stat(fmt::format("/tmp/.X{}-lock", n).c_str(), &info) == 0 ||
        ::stat(fmt::format("/tmp/.X11-unix/X{}", n).c_str(), &info) == 0) {
      continue;
    }
    if (!can_claim) return n;
    const std::string claim = fmt::format("{}/{}", claims, n);
    // mkdir fails if the directory exists, so of two processes trying the same number only one
    // gets it.
    if (::mkdir(claim.c_str(), 0755) == 0) return n;
    // A claim older than 600 seconds may be taken over. Both the removal and the new mkdir have to
    // succeed; if another process gets in between, the loop moves on to the next number.
    if (::stat(claim.c_str(), &info) == 0 && info.st_mtime < ::time(nullptr) - 600 && ::rmdir(claim.c_str()) == 0 &&
        ::mkdir(claim.c_str(), 0755) == 0) {
      return n;
    }
  }
  return -1;
}

// One Xtigervnc without security on a loopback port; stopped (kill, then wait) on destruction.
class Server {
 public:
  // Display and port are picked once, at construction, and kept through stop() and a later
  // start(). The reconnect test depends on this, since the session dials the same endpoint again.
  Server() : display_(free_display()), port_(free_loopback_port()) {}
  ~Server() { stop(); }

  bool start() {
    pid_ = start_process({"Xtigervnc", fmt::format(":{}", display_), "-geometry", "640x480", "-depth", "24",
                          "-rfbport", std::to_string(port_), "-localhost=1", "-interface", "127.0.0.1",
                          "-SecurityTypes", "None", "-AlwaysShared=1"});
    if (pid_ < 0) return false;
    // The RFB port and the X display are checked one after the other, each with its own 10 s:
    // sessions need the first, while xrandr, xwd and xclip need the second.
    return wait_until([this] { return accepts(); }, 10s) &&
           wait_until([this] { return integration_support::run_process({"xdpyinfo", "-display", x_display()}) == 0; }, 10s);
  }

  // Runs a second time from the destructor when a test has already stopped the server. Resetting
  // the pid keeps that call from naming a process number the system may have given to another
  // process.
  void stop() {
    integration_support::stop_process(pid_);
    pid_ = -1;
  }

  // Tries a real TCP connection, which closes again on return. The error_code overload makes a
  // refusal a plain false instead of an exception, as start() asks repeatedly while the server
  // comes up.
  bool accepts() const {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_), error);
    return !error;
  }

  // A picture with many colours, so that the server encodes it with the client's first choice.
  void paint_background() const {
    // The fixed seed repeats the same picture on each run, and the display number in the file name
    // keeps servers running side by side from overwriting each other's image.
    const std::string image = fmt::format("{}/velmarquin-session-bg-{}.png", ::testing::TempDir(), display_);
    integration_support::run_process({"convert", "-seed", "7", "-size", "640x480", "plasma:fractal", image});
    integration_support::run_process({"display", "-display", x_display(), "-window", "root", image});
  }

  // The screen as RGB bytes, row after row.
  std::vector<std::uint8_t> screen_rgb() const {
    // Dropping alpha leaves three bytes per pixel, the layout framebuffer_rgb() builds too: a
    // 640x480 screen gives 921600 bytes.
    return command_output(fmt::format("xwd -root -display {} | convert xwd:- -alpha off rgb:-", x_display()));
  }

  std::string x_display() const { return fmt::format(":{}", display_); }
  std::string endpoint() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  int display_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Gives each test its own runtime and server; the session itself starts only when the test calls
// connect(), after it has prepared the screen or chosen settings.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "session-test", .blocking_threads = 1});
    ASSERT_TRUE(started.has_value());
    runtime_ = std::move(*started);
    ASSERT_GE(free_display(), 0);
    ASSERT_TRUE(server_.start()) << "Xtigervnc did not start";
  }

  void TearDown() override {
    // Tests that never connect have no handle. Otherwise the session is cancelled and given time
    // to reach an end phase before the runtime it runs on is shut down.
    if (handle_) {
      handle_->cancel.cancel();
      wait_for_phase({SessionPhase::Closed, SessionPhase::Failed}, 10s);
    }
    runtime_->shutdown(2s);
  }

  // The adjustment runs after the defaults are set, so a test can override any of them, even the
  // endpoint.
  void connect(std::function<void(vnc_engine::session::SessionConfig&)> adjust = {}) {
    vnc_engine::session::SessionConfig config;
    config.endpoint = server_.endpoint();
    // The server offers only the security type None, which the session has to be told to accept.
    config.allow_no_security = true;
    if (adjust) adjust(config);
    auto handle = vnc_engine::session::spawn(std::move(config), *runtime_);
    ASSERT_TRUE(handle.has_value());
    handle_ = std::move(*handle);
  }

  // Returns a copy of the latest state. Two calls may see different states, so tests that compare
  // several fields of one moment keep a single copy.
  SessionSnapshot snapshot() const { return handle_->snapshots.borrow(); }

  // Tests waiting for an end list both Closed and Failed: the wrong one then stops the wait at
  // once and is reported by the phase check that follows, not by a timeout.
  bool wait_for_phase(std::initializer_list<SessionPhase> phases, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          const auto phase = snapshot().phase;
          for (auto wanted : phases) {
            if (phase == wanted) return true;
          }
          return false;
        },
        limit);
  }

  // The framebuffer as RGB bytes, for comparison with the server's screen.
  std::vector<std::uint8_t> framebuffer_rgb() const {
    // Held for the whole copy, so that the dimensions and the pixels belong to the same state of
    // the framebuffer.
    std::shared_lock lock(handle_->framebuffer->lock);
    const auto& fb = handle_->framebuffer->framebuffer;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(fb.width()) * fb.height() * 3);
    const auto pixels = fb.storage_as_slice();
    for (std::uint32_t y = 0; y < fb.height(); ++y) {
      // Rows are found by the stride, not by width times four, as a row may be followed by
      // padding.
      const std::uint8_t* row = pixels.data() + y * fb.stride();
      for (std::uint32_t x = 0; x < fb.width(); ++x) {
        // Pixels are stored as blue, green, red and a fourth byte that is left out: 10 20 30 FF
        // becomes 30 20 10.
        rgb.push_back(row[x * 4 + 2]);
        rgb.push_back(row[x * 4 + 1]);
        rgb.push_back(row[x * 4 + 0]);
      }
    }
    return rgb;
  }

  // Waits until the framebuffer shows the server's screen; the number of differing bytes last seen.
  std::size_t differences_after_updates(std::chrono::milliseconds limit) {
    // Stays at this value if the sizes never match, so a comparison with 0 fails in that case too.
    std::size_t differing = SIZE_MAX;
    wait_until(
        [&] {
          // Both pictures are taken afresh on each look, since an update may still be on its way.
          const auto server = server_.screen_rgb();
          const auto ours = framebuffer_rgb();
          // After a resize the two can differ in size for a while, such as 921600 bytes for
          // 640x480 against 1440000 for 800x600; such a look leaves the count as it was.
          if (server.size() != ours.size()) return false;
          differing = 0;
          for (std::size_t i = 0; i < server.size(); ++i) differing += server[i] != ours[i] ? 1 : 0;
          return differing == 0;
        },
        limit);
    return differing;
  }

  // Members are destroyed in reverse order: the handle first, then the server, and the runtime
  // last.
  std::unique_ptr<runtime::Runtime> runtime_;
  Server server_;
  std::optional<VncSessionHandle> handle_;
};

// The name becomes the suffix of the test's name, so it must be letters and digits; the number is
// the RFB encoding type.
struct EncodingCase {
  const char* name;
  std::int32_t encoding;
};

class PictureTest : public SessionTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(PictureTest, FramebufferEqualsServerScreenAfterFirstUpdate) {
  server_.paint_background();
  connect([](auto& config) { config.preferred_encodings = {GetParam().encoding}; });
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s)) << session_core::name(snapshot().phase);
  EXPECT_EQ(differences_after_updates(15s), 0u);
  // The server answered in the encoding asked for first.
  ASSERT_TRUE(wait_until(
      [&] {
        // The statistics come with a snapshot that may be published after the picture is already
        // complete, hence the wait instead of a single look.
        for (const auto& entry : snapshot().encoding_stats) {
          if (entry.encoding == GetParam().encoding && entry.count > 0) return true;
        }
        return false;
      },
      5s));
  EXPECT_EQ(snapshot().phase, SessionPhase::Connected);
  EXPECT_GT(snapshot().bytes_received, 0u);
}

// Raw is not among them: with Tight and ZRLE also in the list (the engine always offers them),
// the server never picks Raw.
INSTANTIATE_TEST_SUITE_P(Encodings, PictureTest,
                         ::testing::Values(EncodingCase{"Hextile", 5}, EncodingCase{"ZRLE", 16},
                                           EncodingCase{"Tight", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, DesktopResizeOnServerReachesSnapshotAndFramebuffer) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  // The old size has to be seen first, so that 800x600 later proves a change.
  ASSERT_TRUE(wait_until([&] { return snapshot().width == 640 && snapshot().height == 480; }, 5s));

  ASSERT_EQ(integration_support::run_process({"xrandr", "-display", server_.x_display(), "--fb", "800x600"}), 0);
  ASSERT_TRUE(wait_until([&] { return snapshot().width == 800 && snapshot().height == 600; }, 10s))
      << snapshot().width << "x" << snapshot().height;
  {
    // The block ends the lock before differences_after_updates(), which locks the same mutex again
    // on this thread.
    std::shared_lock lock(handle_->framebuffer->lock);
    EXPECT_EQ(handle_->framebuffer->framebuffer.width(), 800u);
    EXPECT_EQ(handle_->framebuffer->framebuffer.height(), 600u);
  }
  server_.paint_background();
  EXPECT_EQ(differences_after_updates(15s), 0u);
  EXPECT_EQ(snapshot().phase, SessionPhase::Connected);
}

TEST_F(SessionTest, ReconnectsWhenTheServerComesBackOnTheSamePort) {
  connect([](auto& config) { config.reconnect = true; });
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  // A counted rectangle shows that picture data has arrived, so the server is lost in the middle
  // of a running session and not during its setup.
  ASSERT_TRUE(wait_until([&] { return snapshot().rectangles > 0; }, 10s));

  server_.stop();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Reconnecting}, 10s)) << session_core::name(snapshot().phase);
  const auto pausing = snapshot();
  ASSERT_TRUE(pausing.reconnect.has_value());
  EXPECT_EQ(pausing.reconnect->max_attempts, 8u);
  // Attempts may have gone on by the time the snapshot is read, so only a lower bound is certain.
  EXPECT_GE(pausing.reconnect->attempt, 1u);
  ASSERT_TRUE(pausing.last_error.has_value());
  EXPECT_EQ(pausing.last_error->kind, session_core::error::SessionErrorKind::Connect);
  EXPECT_FALSE(pausing.security.has_value());

  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 20s)) << session_core::name(snapshot().phase);
  const auto again = snapshot();
  EXPECT_FALSE(again.reconnect.has_value());
  EXPECT_FALSE(again.last_error.has_value());
  EXPECT_GE(again.reconnects, 1u);
  EXPECT_EQ(differences_after_updates(15s), 0u);
}

TEST_F(SessionTest, CancelDuringReconnectPauseEndsClosedWithoutError) {
  connect([](auto& config) { config.reconnect = true; });
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  server_.stop();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Reconnecting}, 10s));

  handle_->cancel.cancel();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Closed, SessionPhase::Failed}, 5s));
  const auto last = snapshot();
  EXPECT_EQ(last.phase, SessionPhase::Closed);
  EXPECT_FALSE(last.last_error.has_value());
  EXPECT_FALSE(last.reconnect.has_value());
}

TEST_F(SessionTest, LostServerWithoutReconnectFailsWithConnectionClosed) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  server_.stop();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Failed, SessionPhase::Closed}, 10s));
  const auto last = snapshot();
  EXPECT_EQ(last.phase, SessionPhase::Failed);
  ASSERT_TRUE(last.last_error.has_value());
  EXPECT_EQ(last.last_error->kind, session_core::error::SessionErrorKind::Connect);
}

TEST_F(SessionTest, DisconnectCommandClosesWithoutError) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  ASSERT_TRUE(handle_->commands.try_send(vnc_engine::session::command::Disconnect{}));
  ASSERT_TRUE(wait_for_phase({SessionPhase::Closed, SessionPhase::Failed}, 10s));
  EXPECT_EQ(snapshot().phase, SessionPhase::Closed);
  EXPECT_FALSE(snapshot().last_error.has_value());
  EXPECT_FALSE(handle_->input->attached());
}

TEST_F(SessionTest, RefusedFirstConnectionFailsAtOnceEvenWithReconnect) {
  const auto unused = free_loopback_port();
  // Replaces the fixture server's endpoint with a port nobody listens on; the fixture's server
  // runs but is not contacted by this session.
  connect([unused](auto& config) {
    config.endpoint = fmt::format("127.0.0.1:{}", unused);
    config.reconnect = true;
  });
  ASSERT_TRUE(wait_for_phase({SessionPhase::Failed, SessionPhase::Closed}, 10s));
  const auto last = snapshot();
  EXPECT_EQ(last.phase, SessionPhase::Failed);
  ASSERT_TRUE(last.last_error.has_value());
  EXPECT_EQ(last.last_error->kind, session_core::error::SessionErrorKind::Connect);
  EXPECT_EQ(last.reconnects, 0u);
}

TEST_F(SessionTest, IdleConnectionStillPublishesEverySecond) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  ASSERT_TRUE(wait_until([&] { return snapshot().rectangles > 0; }, 10s));
  // Lets updates from the first picture die down, so that they are not counted as idle
  // publications.
  std::this_thread::sleep_for(200ms);
  // A copy of the receiver keeps its own mark of what was seen; marking the current value first
  // makes the count start at zero.
  auto receiver = handle_->snapshots;
  (void)receiver.borrow_and_mark();
  int publications = 0;
  // With one publication a second, a window of 2.5 s holds at least two wherever it begins.
  const auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    if (receiver.has_changed()) {
      (void)receiver.borrow_and_mark();
      ++publications;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(publications, 2);
  EXPECT_EQ(snapshot().phase, SessionPhase::Connected);
  EXPECT_GT(snapshot().bytes_sent, 0u);
}

#ifdef RFB_SHOT_PATH
struct ShotOutcome {
  // Remains -1 when the program could not be started or did not exit normally, which no expected
  // exit code equals.
  int status = -1;
  std::string output;
};

// Only standard output is kept, so the texts the tests look for must be printed there and not on
// standard error.
ShotOutcome run_rfb_shot(const std::string& arguments) {
  ShotOutcome outcome;
  std::FILE* pipe = ::popen(fmt::format("{} {} 2>/dev/null", RFB_SHOT_PATH, arguments).c_str(), "r");
  if (pipe == nullptr) return outcome;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) outcome.output.append(chunk, n);
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(SessionTest, RfbShotWritesTheServersScreenAsPng) {
  server_.paint_background();
  const std::string png = fmt::format("{}/velmarquin-shot-{}.png", ::testing::TempDir(), ::getpid());
  const auto shot = run_rfb_shot(fmt::format("{} --encodings zrle --out {}", server_.endpoint(), png));
  EXPECT_EQ(shot.status, 0) << shot.output;
  EXPECT_TRUE(shot.output.starts_with("first picture after ")) << shot.output;
  EXPECT_NE(shot.output.find(" bytes received"), std::string::npos) << shot.output;
  const auto written = command_output(fmt::format("convert {} -alpha off rgb:-", png));
  // The PNG is decoded to the same RGB layout as the screen dump, so the comparison covers each
  // pixel and, through the length, the size.
  EXPECT_EQ(written, server_.screen_rgb());
  std::remove(png.c_str());
}

TEST_F(SessionTest, RfbShotPrintsTheSessionErrorAndFailsWithoutAServer) {
  const auto shot = run_rfb_shot(fmt::format("127.0.0.1:{} --out {}/never.png", free_loopback_port(), ::testing::TempDir()));
  EXPECT_EQ(shot.status, 1);
  EXPECT_TRUE(shot.output.starts_with("connection failed: ")) << shot.output;
}
#endif

// xclip owns the selection for as long as it runs (in the foreground with -quiet).
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, const std::string& text) {
    file_ = fmt::format("{}/velmarquin-clip-{}.txt", ::testing::TempDir(), ::getpid());
    // The file is written and closed before xclip starts, so xclip reads the full text.
    if (std::FILE* f = std::fopen(file_.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    pid_ = start_process({"xclip", "-quiet", "-selection", "clipboard", "-display", display, "-i", file_});
  }
  ~ClipboardOwner() {
    integration_support::stop_process(pid_);
    std::remove(file_.c_str());
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

TEST_F(SessionTest, ServerClipboardReachesTheRemoteClipboardWatch) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  ASSERT_TRUE(wait_until([&] { return snapshot().rectangles > 0; }, 10s));
  // Has to outlive the wait below: its destructor stops xclip, and the selection would lose its
  // owner.
  ClipboardOwner owner(server_.x_display(), "from the server");
  ASSERT_TRUE(wait_until(
      [&] {
        const auto remote = handle_->remote_clipboard.borrow();
        // The watch may hold no content yet, so it is tested before the text is read.
        return remote && remote->content.text == "from the server";
      },
      10s));
}

TEST_F(SessionTest, LocalClipboardReachesTheServer) {
  connect();
  ASSERT_TRUE(wait_for_phase({SessionPhase::Connected}, 10s));
  ASSERT_TRUE(wait_until([&] { return snapshot().rectangles > 0; }, 10s));
  ASSERT_TRUE(handle_->commands.try_send(vnc_engine::session::command::SendClipboardText{"from the client"}));
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] {
        // Reading a selection waits for its owner to answer; the 2 s timeout ends a stuck xclip so
        // that the next look can try again.
        const auto out = command_output(
            fmt::format("timeout 2 xclip -o -selection clipboard -display {} 2>/dev/null", server_.x_display()));
        seen.assign(out.begin(), out.end());
        return seen == "from the client";
      },
      10s))
      << seen;
  EXPECT_EQ(snapshot().phase, SessionPhase::Connected);
}

}  // namespace
