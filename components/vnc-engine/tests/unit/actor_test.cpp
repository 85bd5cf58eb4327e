// Whole sessions of the actor against scripted servers: how a connected session ends, and what
// the reconnect pause listens to.
#include "vnc_engine/session/spawn.hpp"

#include "runtime/runtime.hpp"
#include "rfb_protocol/extclip.hpp"
#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

namespace vnc_engine::session {
namespace actor_test {

using namespace std::chrono_literals;
using namespace vnc_test;
using session_core::SessionPhase;
using session_core::error::SessionErrorKind;

// Version 3.8, security None, ServerInit of a 4 x 2 desktop, and the client's first messages
// (pixel format, encodings, the first update request) taken unread.
std::vector<Step> connected_script(std::vector<Step> then) {
  // The server offers one security type, 1 for None, the client picks it, and u32(0) reports
  // success; the second expect({1}) is the client's shared flag. The skip covers 20 bytes of pixel
  // format, a 4-byte header with 21 encodings of 4 bytes, and a 10-byte request: 118 in all. If
  // the client announces another number of encodings, the 21 has to follow, or later steps read
  // from the wrong offset.
  std::vector<Step> script = {send(banner(3, 8)), expect(banner(3, 8)), send({1, 1}), expect({1}),
                              send(u32(0)),       expect({1}),          send(server_init(4, 2, text("t"))),
                              skip(20 + 4 + 4 * 21 + 10)};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

// Ends the connection from the host's side. An error of the shutdown does not matter here, and the
// empty string reports that the step succeeded.
Step close_connection() {
  return custom([](asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    return std::string();
  });
}

// Tests watch the session through its snapshots and act on it through its commands and input
// route. The scripted server is a local of the test body, so it is gone before the fixture's
// destructor runs.
class ActorSessionTest : public ::testing::Test {
 protected:
  ActorSessionTest() {
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "actor-test", .blocking_threads = 1});
    EXPECT_TRUE(started.has_value());
    runtime_ = std::move(*started);
  }
  ~ActorSessionTest() override {
    if (handle_) {
      // Cancels and waits for a final phase while the runtime still has its workers, and only then
      // shuts it down. The handle is empty if the session never started.
      handle_->cancel.cancel();
      wait_for([](const auto& s) { return s.phase == SessionPhase::Closed || s.phase == SessionPhase::Failed; }, 5s);
    }
    runtime_->shutdown(5s);
  }

  void start(const ScriptedServer& server, bool reconnect, const std::function<void(SessionConfig&)>& adjust = {}) {
    SessionConfig config;
    config.endpoint = server.endpoint();
    config.allow_no_security = true;
    config.reconnect = reconnect;
    // Runs last, so a test can override any of the settings above.
    if (adjust) adjust(config);
    auto handle = spawn(std::move(config), *runtime_);
    ASSERT_TRUE(handle.has_value());
    handle_.emplace(std::move(*handle));
  }

  // Returns the very snapshot that met the condition, so a test checks one consistent state even
  // if the session moves on. It polls every 5 ms and can miss a shorter phase, so wait for states
  // that last. The condition is tested before the deadline, so a match found late still counts.
  std::optional<session_core::SessionSnapshot> wait_for(
      const std::function<bool(const session_core::SessionSnapshot&)>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto current = handle_->snapshots.borrow();
      if (condition(current)) return current;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::optional<session_core::SessionSnapshot> wait_end() {
    return wait_for([](const auto& s) { return s.phase == SessionPhase::Closed || s.phase == SessionPhase::Failed; },
                    10s);
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  std::optional<VncSessionHandle> handle_;
};

TEST_F(ActorSessionTest, ProtocolErrorOfAConnectedSessionIsNotReconnected) {
  // 99 is no message type the client knows. Reconnecting is on, so the zero count below shows that
  // the kind of error ruled it out.
  ScriptedServer server(connected_script({send({99}), stall()}));
  start(server, true);
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->phase, SessionPhase::Failed);
  ASSERT_TRUE(end->last_error.has_value());
  EXPECT_EQ(end->last_error->kind, SessionErrorKind::Protocol);
  EXPECT_EQ(end->reconnects, 0u);
  EXPECT_EQ(server.failure(), "");
}

// Each clipboard notice of the host is answered with a request: far more answers than the
// staging buffer holds at once, all of them sent while the host reads them.
TEST_F(ActorSessionTest, ABurstOfMessagesThatEachNeedAnAnswerIsAnsweredInFull) {
  constexpr std::size_t kNotices = 40000;
  // A server cut text message, type 3 with three bytes of padding. Its length 0xFFFFFFFC is -4 as
  // a signed number: the negative sign marks the extended clipboard format, with 4 bytes of flags
  // to follow. Each notice is thus 12 bytes, and the burst 480000.
  const Bytes notice = cat({{3, 0, 0, 0}, u32(0xFFFFFFFC), u32(rfb_protocol::extclip::kNotify | rfb_protocol::extclip::kText)});
  const auto request = rfb_protocol::extclip::request(rfb_protocol::extclip::kText);
  Bytes burst;
  for (std::size_t i = 0; i < kNotices; ++i) burst.insert(burst.end(), notice.begin(), notice.end());
  ScriptedServer server(connected_script({send(burst), custom([&](asio::ip::tcp::socket& socket) {
    // The server sends the whole burst before it reads a single answer. The read then returns only
    // with all the bytes or with an error, so a missing answer cannot pass.
    Bytes answers(kNotices * request.size());
    std::error_code error;
    asio::read(socket, asio::buffer(answers), error);
    if (error) return "the answers did not all come: " + error.message();
    for (std::size_t i = 0; i < kNotices; ++i) {
      // Compared at fixed offsets, so any other client message in between would fail the test too.
      if (!std::equal(request.begin(), request.end(), answers.begin() + static_cast<std::ptrdiff_t>(i * request.size()))) {
        return "answer " + std::to_string(i) + " is not a clipboard request";
      }
    }
    return std::string();
  }), stall()}));
  start(server, false);
  // The server stalls only after its check has run; without this wait failure() could still be
  // empty for lack of a result.
  ASSERT_TRUE(server.wait_stalled(20s));
  EXPECT_EQ(server.failure(), "");
  const auto now = handle_->snapshots.borrow();
  EXPECT_EQ(now.phase, SessionPhase::Connected);
  EXPECT_FALSE(now.last_error.has_value()) << now.last_error->message;
}

// A host that asks without reading the answers: the session waits for it, reading nothing more,
// and still hears a disconnect meanwhile.
TEST_F(ActorSessionTest, AnswersAHostDoesNotReadHoldTheSessionWithoutEndingIt) {
  // Ten times the burst of the test before, 4.8 million bytes, and this time nobody reads the
  // answers.
  constexpr std::size_t kNotices = 400000;
  const Bytes notice = cat({{3, 0, 0, 0}, u32(0xFFFFFFFC), u32(rfb_protocol::extclip::kNotify | rfb_protocol::extclip::kText)});
  Bytes burst;
  for (std::size_t i = 0; i < kNotices; ++i) burst.insert(burst.end(), notice.begin(), notice.end());
  std::thread writer;
  std::mutex mutex;
  std::condition_variable changed;
  bool disconnected = false;
  ScriptedServer server(connected_script({custom([&](asio::ip::tcp::socket& socket) {
                                            // Another thread writes: once the client stops reading,
                                            // the write waits for it.
                                            writer = std::thread([&socket, &burst] {
                                              std::error_code ignored;
                                              asio::write(socket, asio::buffer(burst), ignored);
                                            });
                                            std::unique_lock lock(mutex);
                                            // The flag, not the notification alone, ends the wait,
                                            // so a disconnect set before this point is not missed.
                                            // The 20 s keep a failed test from blocking the server
                                            // forever.
                                            changed.wait_for(lock, 20s, [&] { return disconnected; });
                                            return std::string();
                                          }),
                                          stall()}));
  start(server, false);
  ASSERT_TRUE(wait_for([](const auto& s) { return s.phase == SessionPhase::Connected; }, 10s));
  std::this_thread::sleep_for(1s);  // the answers pile up and the session stops reading
  // Waiting for a slow host is no error: the session stays connected with nothing recorded.
  const auto held = handle_->snapshots.borrow();
  EXPECT_EQ(held.phase, SessionPhase::Connected);
  EXPECT_FALSE(held.last_error.has_value()) << held.last_error->message;
  ASSERT_TRUE(handle_->commands.try_send(command::Disconnect{}));
  // The host reads again, so that the writer can hand over what was queued before it ends.
  {
    // Changing the flag under the mutex keeps the notification from falling between the server's
    // check of the flag and its wait.
    std::lock_guard lock(mutex);
    disconnected = true;
  }
  changed.notify_all();
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  // Closed and not Failed, although answers were still waiting when the disconnect came.
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error.has_value()) << end->last_error->message;
  ASSERT_TRUE(server.wait_client_closed(10s));
  // Joined after the client has closed, when a write still waiting for it can end. A thread left
  // joinable would terminate the program when destroyed.
  if (writer.joinable()) writer.join();
}

TEST_F(ActorSessionTest, HostStatusOneEndsTheSessionClosedWithoutError) {
  // Reconnecting is on here as well: the count of 0 shows that an end announced by the host is
  // final, and the phase that it is no failure.
  ScriptedServer server(connected_script({send({20, 0, 0, 4, 0, 1, 0, 0}), stall()}));
  start(server, true);
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error.has_value());
  EXPECT_EQ(end->reconnects, 0u);
}

TEST_F(ActorSessionTest, ServerClosingMakesTheRouteRefuseInputAndTheSessionFailWithoutReconnect) {
  ScriptedServer server(connected_script({close_connection()}));
  start(server, false);
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  // Neither side announced an end, so the lost connection counts as a failure, in contrast to a
  // disconnect command.
  EXPECT_EQ(end->phase, SessionPhase::Failed);
  ASSERT_TRUE(end->last_error.has_value());
  EXPECT_EQ(end->last_error->message, "server closed the connection");
  EXPECT_EQ(end->last_error->reason, session_core::error::FailureReason::ConnectionClosed);
  // The input route outlives the connection. It has to answer with a refusal rather than take
  // events that nobody will send.
  EXPECT_EQ(handle_->input->send(session_core::input::InputEvent{session_core::input::ReleaseAllEvent{}}),
            session_core::input::InputResult(std::unexpected(session_core::input::InputRefusal::NotConnected)));
}

TEST_F(ActorSessionTest, DisconnectDuringTheReconnectPauseEndsClosedWithoutError) {
  ScriptedServer server(connected_script({close_connection()}));
  start(server, true);
  const auto pausing = wait_for([](const auto& s) { return s.phase == SessionPhase::Reconnecting; }, 10s);
  ASSERT_TRUE(pausing.has_value());
  ASSERT_TRUE(pausing->reconnect.has_value());
  // The pause already describes the attempt that will follow it, the first of eight.
  EXPECT_EQ(pausing->reconnect->attempt, 1u);
  EXPECT_EQ(pausing->reconnect->max_attempts, 8u);
  // The first pause lies between a quarter and half a second.
  EXPECT_GE(pausing->reconnect->delay, 250ms);
  EXPECT_LE(pausing->reconnect->delay, 500ms);
  ASSERT_TRUE(pausing->last_error.has_value());
  EXPECT_EQ(pausing->last_error->kind, SessionErrorKind::Connect);
  // Counted when the pause begins, before any new connection is tried.
  EXPECT_EQ(pausing->reconnects, 1u);

  // Has to arrive within the pause, which lasts 250 ms at least; polling every 5 ms leaves enough
  // of it.
  ASSERT_TRUE(handle_->commands.try_send(command::Disconnect{}));
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  // The error shown during the pause is cleared: the user's wish to end outweighs the lost
  // connection.
  EXPECT_FALSE(end->last_error.has_value());
  EXPECT_FALSE(end->reconnect.has_value());
}

TEST_F(ActorSessionTest, RefusedSignInAsksAgainAndDismissingThePromptClosesWithoutError) {
  const Bytes challenge(16, 7);
  // Security type 2 is VNC authentication: a challenge of 16 bytes and a response of 16. The
  // response is skipped unread, so the refusal, u32(1) with its reason, comes whatever password
  // the client used.
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(challenge), skip(16),
                         send(u32(1)), send(reason("Authentication failed")), stall()});
  start(server, true, [](SessionConfig& config) {
    // With a password in the configuration the first attempt needs no prompt; the prompt comes
    // only from the refusal.
    config.vnc_password = secure::SecretString("wrong");
    config.allow_sign_in_prompt = true;
  });
  const auto prompt = wait_for([](const auto& s) { return s.sign_in_prompt.has_value(); }, 10s);
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(prompt->phase, SessionPhase::AwaitingCredentials);
  // The host's own reason reaches the prompt, while last_error stays empty: a refused password is
  // a question to the user and not yet a failure.
  EXPECT_EQ(prompt->sign_in_prompt->rejection, "Authentication failed");
  EXPECT_FALSE(prompt->last_error.has_value());

  // The same command that ends a connected session dismisses the prompt.
  ASSERT_TRUE(handle_->commands.try_send(command::Disconnect{}));
  const auto end = wait_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error.has_value());
  EXPECT_FALSE(end->sign_in_prompt.has_value());
}

TEST_F(ActorSessionTest, AnsweredSignInConnectsAgainAtOnce) {
  const Bytes challenge(16, 7);
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(challenge), skip(16),
                         send(u32(1)), send(reason("Authentication failed")), stall()});
  // Reconnecting is off, so the second connection can only come from the answer to the prompt.
  start(server, false, [](SessionConfig& config) {
    config.vnc_password = secure::SecretString("wrong");
    config.allow_sign_in_prompt = true;
  });
  const auto prompt = wait_for([](const auto& s) { return s.sign_in_prompt.has_value(); }, 10s);
  ASSERT_TRUE(prompt.has_value());
  // The host offered a VNC password, and nothing else is asked for.
  EXPECT_EQ(prompt->sign_in_prompt->offered, std::vector<session_core::CredentialKind>{session_core::CredentialKind::VncPassword});
  ASSERT_TRUE(handle_->commands.try_send(SignInAnswer::vnc_password("secret")));
  // The listener takes the new connection into its backlog; nobody answers it, so the new
  // handshake waits for the server's version.
  const auto again = wait_for([](const auto& s) { return s.phase == SessionPhase::NegotiatingSecurity; }, 10s);
  ASSERT_TRUE(again.has_value()) << session_core::name(handle_->snapshots.borrow().phase);
  EXPECT_FALSE(again->sign_in_prompt.has_value());
  // Connecting again after an answer is not a reconnect: it adds nothing to the count and shows no
  // pause.
  EXPECT_EQ(again->reconnects, 0u);
  EXPECT_FALSE(again->reconnect.has_value());
}

}  // namespace actor_test
}  // namespace vnc_engine::session
