#include "vnc_engine/session/reconnect.hpp"

#include <gtest/gtest.h>

namespace vnc_engine::session {
namespace {

using session_core::error::SessionError;
using session_core::error::SessionErrorKind;
using Clock = std::chrono::steady_clock;

struct AttemptCase {
  const char* name;
  std::optional<SessionErrorKind> error;  // none: the attempt ended orderly
  bool reconnect;
  bool prompt;
  bool ever_connected;
  std::uint32_t attempts;
  std::optional<std::chrono::seconds> window_left;  // the sign-in retry window, from now
  AttemptEnd expected;
};

class AttemptClassification : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(AttemptClassification, DecidesHowTheSessionGoesOn) {
  const auto& c = GetParam();
  SessionConfig config;
  config.reconnect = c.reconnect;
  config.allow_sign_in_prompt = c.prompt;
  ReconnectCounters counters;
  counters.reconnect_attempts = c.attempts;
  const auto now = Clock::now();
  if (c.window_left) counters.sign_in_retry_deadline = now + *c.window_left;
  std::expected<void, SessionError> outcome;
  if (c.error) outcome = std::unexpected(SessionError(*c.error, "failure"));
  EXPECT_EQ(classify_attempt(outcome, config, c.ever_connected, counters, now), c.expected)
      << name(classify_attempt(outcome, config, c.ever_connected, counters, now));
}

using K = SessionErrorKind;
using std::chrono::seconds;

INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptClassification,
    ::testing::Values(
        AttemptCase{"Orderly", std::nullopt, true, true, true, 0, std::nullopt, AttemptEnd::Closed},
        AttemptCase{"Cancelled", K::Cancelled, true, true, true, 0, std::nullopt, AttemptEnd::Cancelled},
        AttemptCase{"RefusedWithPrompt", K::AuthenticationRejected, false, true, false, 0, std::nullopt,
                    AttemptEnd::SignInRetry},
        AttemptCase{"RefusedWithoutPromptNeverReconnects", K::AuthenticationRejected, true, false, true, 0,
                    std::nullopt, AttemptEnd::Failed},
        AttemptCase{"FirstAttemptFailsEvenWithReconnect", K::Connect, true, false, false, 0, std::nullopt,
                    AttemptEnd::Failed},
        AttemptCase{"LostConnectionReconnects", K::Connect, true, false, true, 0, std::nullopt, AttemptEnd::Reconnect},
        AttemptCase{"DecodeReconnects", K::Decode, true, false, true, 7, std::nullopt, AttemptEnd::Reconnect},
        AttemptCase{"NinthInARowFails", K::Connect, true, false, true, 8, std::nullopt, AttemptEnd::Failed},
        AttemptCase{"ProtocolNeverReconnects", K::Protocol, true, false, true, 0, std::nullopt, AttemptEnd::Failed},
        AttemptCase{"RendererNeverReconnects", K::Renderer, true, false, true, 0, std::nullopt, AttemptEnd::Failed},
        AttemptCase{"WithoutReconnectFails", K::Connect, false, false, true, 0, std::nullopt, AttemptEnd::Failed},
        AttemptCase{"InsideSignInWindowRetriesWithoutLimit", K::Connect, false, false, false, 8, seconds(30),
                    AttemptEnd::RetryWindow},
        AttemptCase{"AfterSignInWindowFollowsReconnectRules", K::Connect, false, false, true, 0, seconds(-1),
                    AttemptEnd::Failed},
        AttemptCase{"WindowAppliesOnlyToConnect", K::Decode, false, false, true, 0, seconds(30), AttemptEnd::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vnc_engine::session
