// The sign-in prompt wait on its own: what the snapshot shows while it waits, which commands end
// it, and what it leaves behind.
#include "runtime/runtime.hpp"
#include "vnc_engine/session/negotiate.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sign_in_prompt_test {

using namespace std::chrono_literals;
using session_core::CredentialKind;
using session_core::SessionPhase;
using session_core::SessionSnapshot;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;
using vnc_engine::session::Command;
using vnc_engine::session::SignInAnswer;
using vnc_engine::session::SignInState;
using vnc_engine::session::SnapshotPublisher;
using vnc_engine::session::negotiate::Result;
using vnc_engine::session::negotiate::SignInRequest;
namespace command = vnc_engine::session::command;

class SignInPromptWait : public testing::Test {
 protected:
  SignInPromptWait() : runtime_(std::move(*runtime::Runtime::start({.worker_threads = 1}))) {}
  ~SignInPromptWait() override {
    token_.cancel();
    runtime_->shutdown(5s);
  }

  // Runs the wait on the runtime; the future holds its outcome.
  std::future<Result<SignInAnswer>> start(std::vector<CredentialKind> offered) {
    request_ = SignInRequest{std::move(offered), "host.example:5900"};
    return asio::co_spawn(runtime_->executor(),
                          vnc_engine::session::negotiate::wait_for_sign_in(request_, sign_in_, publisher_, commands_,
                                                                            token_),
                          asio::use_future);
  }

  SessionSnapshot wait_for_prompt() {
    for (int i = 0; i < 1000; ++i) {
      auto s = watch_.borrow();
      if (s.sign_in_prompt) return s;
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no prompt was published";
    return watch_.borrow();
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  runtime::Watch<SessionSnapshot> watch_{SessionSnapshot{}};
  SnapshotPublisher publisher_{watch_, std::make_shared<std::atomic<std::uint64_t>>(0)};
  runtime::Channel<Command> commands_{64};
  runtime::CancellationToken token_;
  SignInState sign_in_;
  SignInRequest request_;
};

TEST_F(SignInPromptWait, PreselectsTheRememberedKindWhenItIsOffered) {
  sign_in_.selected_credential_kind = CredentialKind::VncPassword;
  auto outcome = start({CredentialKind::AppleAccount, CredentialKind::VncPassword});
  const auto shown = wait_for_prompt();
  EXPECT_EQ(shown.phase, SessionPhase::AwaitingCredentials);
  EXPECT_EQ(shown.sign_in_prompt->preselected, CredentialKind::VncPassword);
  EXPECT_EQ(shown.sign_in_prompt->message, "host.example:5900");
  EXPECT_EQ(shown.sign_in_prompt->offered,
            (std::vector<CredentialKind>{CredentialKind::AppleAccount, CredentialKind::VncPassword}));
  EXPECT_FALSE(shown.sign_in_prompt->rejection);
  commands_.close();
  EXPECT_FALSE(outcome.get());
}

TEST_F(SignInPromptWait, PreselectsTheFirstKindWithoutARememberedOne) {
  sign_in_.selected_credential_kind = CredentialKind::NoSecurity;  // not offered
  auto outcome = start({CredentialKind::AppleAccount, CredentialKind::VncPassword});
  EXPECT_EQ(wait_for_prompt().sign_in_prompt->preselected, CredentialKind::AppleAccount);
  EXPECT_EQ(sign_in_.offered_credential_kinds.size(), 2u);
  commands_.close();
  EXPECT_FALSE(outcome.get());
}

TEST_F(SignInPromptWait, OnlyAnAnswerOfAnOfferedKindEndsTheWait) {
  auto outcome = start({CredentialKind::VncPassword});
  wait_for_prompt();
  ASSERT_TRUE(commands_.try_send(SignInAnswer::without_credentials(CredentialKind::NoSecurity)));
  ASSERT_TRUE(commands_.try_send(command::SetQuality{vnc_engine::Quality::Highest}));
  ASSERT_TRUE(commands_.try_send(SignInAnswer::vnc_password("secret")));
  const auto answer = outcome.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, CredentialKind::VncPassword);
  EXPECT_EQ(answer->password->view(), "secret");
  EXPECT_EQ(sign_in_.selected_credential_kind, CredentialKind::VncPassword);
  const auto after = watch_.borrow();
  EXPECT_EQ(after.phase, SessionPhase::Authenticating);
  EXPECT_FALSE(after.sign_in_prompt);
  EXPECT_EQ(after.quality, vnc_engine::Quality::Adaptive);  // the dropped command changed nothing
}

TEST_F(SignInPromptWait, DisconnectClosedChannelOrTokenCancel) {
  using Ender = std::function<void(runtime::Channel<Command>&, runtime::CancellationToken&)>;
  const Ender enders[] = {
      [](auto& commands, auto&) { ASSERT_TRUE(commands.try_send(command::Disconnect{})); },
      [](auto& commands, auto&) { commands.close(); },
      [](auto&, auto& token) { token.cancel(); },
  };
  for (const auto& end : enders) {
    auto outcome = start({CredentialKind::AskPermission});
    wait_for_prompt();
    end(commands_, token_);
    const auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SessionError::cancelled());
    const auto after = watch_.borrow();
    EXPECT_EQ(after.phase, SessionPhase::Authenticating);
    EXPECT_FALSE(after.sign_in_prompt);
    // Fresh channel and token for the next way out.
    commands_ = runtime::Channel<Command>(64);
    token_ = runtime::CancellationToken();
  }
}

TEST_F(SignInPromptWait, AfterARefusalShowsItsTextAndClearsTheLastError) {
  publisher_.snapshot().last_error =
      SessionError(SessionErrorKind::AuthenticationRejected, "Authentication failed");
  auto outcome = start({CredentialKind::VncPassword});
  const auto shown = wait_for_prompt();
  EXPECT_EQ(shown.sign_in_prompt->rejection, "Authentication failed");
  EXPECT_FALSE(shown.last_error);
  commands_.close();
  EXPECT_FALSE(outcome.get());
}

TEST_F(SignInPromptWait, NothingToOfferFailsWithoutPublishing) {
  const auto version = watch_.version();
  const auto result = start({}).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SessionErrorKind::Protocol);
  EXPECT_EQ(result.error().message, "a sign-in prompt with nothing to offer");
  EXPECT_EQ(watch_.version(), version);
}

}  // namespace sign_in_prompt_test
