// The supervisor over a scripted connection attempt: what it publishes, when it asks for an
// account, when it reconnects and how the session ends.
#include "rdp_engine/session/start.hpp"

#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace rdp_engine::session {
namespace {

using session_core::SessionPhase;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

struct Step {
  bool establish = false;
  ConnectResult result;
};

struct Seen {
  std::optional<std::string> user;
  std::optional<std::string> domain;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct Script {
  std::mutex mutex;
  std::vector<Step> steps;
  std::vector<Seen> seen;
};

asio::awaitable<ConnectResult> scripted_attempt(std::shared_ptr<Script> script, std::optional<RdpCredentials> account,
                                                SessionContext* context) {
  Step step;
  {
    std::lock_guard lock(script->mutex);
    Seen seen{account ? std::optional(account->user) : std::nullopt, account ? account->domain : std::nullopt,
              context->config.width, context->config.height};
    script->seen.push_back(seen);
    if (script->steps.empty()) co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "script ran out"));
    step = std::move(script->steps.front());
    script->steps.erase(script->steps.begin());
  }
  publish_phase(*context, SessionPhase::Resolving);
  if (step.establish) {
    context->established = context->ever_established = true;
    context->state.connected_at = std::chrono::steady_clock::now();
    publish_phase(*context, SessionPhase::Connected);
  }
  co_return std::move(step.result);
}

SessionError lost() { return SessionError(SessionErrorKind::Connect, "the connection to the host was lost"); }
SessionError refused() {
  return SessionError(SessionErrorKind::AuthenticationRejected, "the host rejected the account or password",
                      session_core::error::FailureReason::WrongCredentials);
}

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start({.worker_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }

  RdpSessionHandle start(RdpConfig config, std::vector<Step> steps) {
    {
      std::lock_guard lock(script_->mutex);
      script_->steps = std::move(steps);
    }
    auto script = script_;
    auto handle = start_rdp_session(std::move(config), *runtime_,
                                    [script](const std::optional<RdpCredentials>& account, SessionContext& context) {
                                      return scripted_attempt(script, account, &context);
                                    });
    EXPECT_TRUE(handle);
    return std::move(*handle);
  }

  // Polls the newest state until `done` holds; fails after a generous bound.
  static RdpSnapshot wait_for(const RdpSessionHandle& handle, const std::function<bool(const RdpSnapshot&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      RdpSnapshot state = handle.state.borrow();
      if (done(state)) return state;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "state not reached; phase " << session_core::name(state.phase);
        return state;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static RdpSnapshot wait_for_phase(const RdpSessionHandle& handle, SessionPhase phase) {
    return wait_for(handle, [phase](const RdpSnapshot& s) { return s.phase == phase; });
  }

  static RdpSnapshot wait_for_end(const RdpSessionHandle& handle) {
    return wait_for(handle, [](const RdpSnapshot& s) {
      return s.phase == SessionPhase::Closed || s.phase == SessionPhase::Failed;
    });
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(script_->mutex);
    return script_->seen;
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

RdpConfig reconnecting(bool on) {
  RdpConfig config = RdpConfig::create("host");
  config.auto_reconnect = on;
  return config;
}

TEST_F(SupervisorTest, AFailedFirstAttemptIsNeverRetried) {
  auto handle = start(reconnecting(true), {{false, std::unexpected(lost())}});
  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Failed);
  EXPECT_EQ(end.last_error, lost());
  EXPECT_EQ(end.reconnects, 0u);
  EXPECT_FALSE(end.reconnect);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(SupervisorTest, ALostConnectionReconnectsAndStartsOverAfterConnecting) {
  auto handle = start(reconnecting(true), {{true, std::unexpected(lost())},
                                           {true, std::unexpected(lost())},
                                           {true, LoopOutcome(outcome::EndedQuietly{})}});
  RdpSnapshot waiting = wait_for_phase(handle, SessionPhase::Reconnecting);
  ASSERT_TRUE(waiting.reconnect);
  EXPECT_EQ(waiting.reconnect->attempt, 1u);
  EXPECT_EQ(waiting.reconnect->max_attempts, 8u);
  EXPECT_EQ(waiting.last_error, lost());
  EXPECT_EQ(waiting.reconnects, 1u);
  EXPECT_FALSE(waiting.connected_at);
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::Resize{1001, 150})));

  waiting = wait_for(handle, [](const RdpSnapshot& s) { return s.phase == SessionPhase::Reconnecting && s.reconnects == 2; });
  ASSERT_TRUE(waiting.reconnect);
  EXPECT_EQ(waiting.reconnect->attempt, 1u);

  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Closed);
  EXPECT_FALSE(end.last_error);
  EXPECT_EQ(end.reconnects, 2u);
  const auto attempts = seen();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[0].width, 1280);
  EXPECT_EQ(attempts[1].width, 1000);
  EXPECT_EQ(attempts[1].height, 200);
}

TEST_F(SupervisorTest, WithoutAutomaticReconnectionALostConnectionFails) {
  auto handle = start(reconnecting(false), {{true, std::unexpected(lost())}});
  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Failed);
  EXPECT_EQ(end.last_error, lost());
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(SupervisorTest, DisconnectOrCancelDuringTheDelayCloses) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "disconnect");
    script_ = std::make_shared<Script>();
    auto handle = start(reconnecting(true), {{true, std::unexpected(lost())}, {true, std::unexpected(lost())}});
    wait_for_phase(handle, SessionPhase::Reconnecting);
    if (cancel) {
      handle.cancel.cancel();
    } else {
      ASSERT_TRUE(handle.commands.try_send(command::Disconnect{}));
    }
    const RdpSnapshot end = wait_for_end(handle);
    EXPECT_EQ(end.phase, SessionPhase::Closed);
    EXPECT_FALSE(end.last_error);
    EXPECT_FALSE(end.reconnect);
    EXPECT_EQ(seen().size(), 1u);
  }
}

TEST_F(SupervisorTest, ARefusedAccountIsAskedForAgain) {
  RdpConfig config = RdpConfig::create("host").with_credentials("ann", "wrong");
  config.ask_credentials = true;
  auto handle = start(std::move(config), {{false, std::unexpected(refused())},
                                          {true, LoopOutcome(outcome::ClosedByApplication{})}});
  const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingCredentials);
  ASSERT_TRUE(asking.sign_in_prompt);
  EXPECT_EQ(asking.sign_in_prompt->offered, std::vector{session_core::CredentialKind::WindowsAccount});
  EXPECT_EQ(asking.sign_in_prompt->message, "host");
  EXPECT_EQ(asking.sign_in_prompt->rejection, std::optional<std::string>("the host rejected the account or password"));
  EXPECT_EQ(asking.sign_in_prompt->preselected, session_core::CredentialKind::WindowsAccount);

  command::SignIn other_kind{session_core::CredentialKind::VncPassword, "x", {}};
  ASSERT_TRUE(handle.commands.try_send(std::move(other_kind)));
  command::SignIn answer{session_core::CredentialKind::WindowsAccount, "CORP\\bob", {}};
  answer.password.assign("right");
  ASSERT_TRUE(handle.commands.try_send(std::move(answer)));

  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Closed);
  EXPECT_FALSE(end.sign_in_prompt);
  const auto attempts = seen();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].user, std::optional<std::string>("ann"));
  EXPECT_EQ(attempts[1].user, std::optional<std::string>("bob"));
  EXPECT_EQ(attempts[1].domain, std::optional<std::string>("CORP"));
}

TEST_F(SupervisorTest, ARefusalWithoutAskingFails) {
  auto handle = start(RdpConfig::create("host").with_credentials("ann", "wrong"), {{false, std::unexpected(refused())}});
  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Failed);
  EXPECT_EQ(end.last_error, refused());
}

TEST_F(SupervisorTest, NoAccountAsksBeforeTheFirstAttemptAndDisconnectCloses) {
  RdpConfig config = RdpConfig::create("host");
  config.ask_credentials = true;
  auto handle = start(std::move(config), {});
  const RdpSnapshot asking = wait_for_phase(handle, SessionPhase::AwaitingCredentials);
  ASSERT_TRUE(asking.sign_in_prompt);
  EXPECT_FALSE(asking.sign_in_prompt->rejection);
  ASSERT_TRUE(handle.commands.try_send(command::Setting(command::Resize{1001, 150})));
  ASSERT_TRUE(handle.commands.try_send(command::Disconnect{}));
  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Closed);
  EXPECT_FALSE(end.sign_in_prompt);
  EXPECT_TRUE(seen().empty());
}

TEST_F(SupervisorTest, AHostThatEndsWithAReasonFails) {
  auto handle = start(reconnecting(true),
                      {{true, LoopOutcome(outcome::Ended{"the administrator ended it", 0x1,
                                                         session_core::error::HostEndCause::AdminDisconnected})}});
  const RdpSnapshot end = wait_for_end(handle);
  EXPECT_EQ(end.phase, SessionPhase::Failed);
  ASSERT_TRUE(end.last_error);
  EXPECT_EQ(end.last_error->kind, SessionErrorKind::EndedByHost);
  EXPECT_EQ(end.last_error->message, "the administrator ended it");
  EXPECT_FALSE(end.last_error->show_message);
}

}  // namespace
}  // namespace rdp_engine::session
