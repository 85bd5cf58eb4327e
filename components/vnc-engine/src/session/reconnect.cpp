/*
 * Sorts the result of one connection attempt into an end that tells whether the session is over,
 * needs a new sign-in or may be tried again; it changes no state, and the order of its tests
 * decides which end wins.
 */
#include "vnc_engine/session/reconnect.hpp"

namespace vnc_engine::session {

using session_core::error::SessionErrorKind;

std::string_view name(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::Closed: return "Closed";
    case AttemptEnd::Cancelled: return "Cancelled";
    case AttemptEnd::SignInRetry: return "SignInRetry";
    case AttemptEnd::RetryWindow: return "RetryWindow";
    case AttemptEnd::Reconnect: return "Reconnect";
    case AttemptEnd::Failed: return "Failed";
  }
  return "Failed";
}

AttemptEnd classify_attempt(const std::expected<void, session_core::error::SessionError>& outcome,
                            const SessionConfig& config, bool ever_connected, const ReconnectCounters& counters,
                            std::chrono::steady_clock::time_point now) {
  if (outcome) return AttemptEnd::Closed;
  const SessionErrorKind kind = outcome.error().kind;
  if (kind == SessionErrorKind::Cancelled) return AttemptEnd::Cancelled;
  if (kind == SessionErrorKind::AuthenticationRejected && config.allow_sign_in_prompt) return AttemptEnd::SignInRetry;
  // Comes before the reconnect test, so a Connect failure inside the window is retried even if no
  // connection ever succeeded or the attempts are used up.
  if (kind == SessionErrorKind::Connect && counters.sign_in_retry_deadline && now < *counters.sign_in_retry_deadline) {
    return AttemptEnd::RetryWindow;
  }
  const bool reconnecting_kind = kind == SessionErrorKind::Connect || kind == SessionErrorKind::Decode;
  // The attempt count must still be below the maximum: on reaching it, the same failure gives
  // Failed.
  if (config.reconnect && ever_connected && counters.reconnect_attempts < MAX_RECONNECT_ATTEMPTS && reconnecting_kind) {
    return AttemptEnd::Reconnect;
  }
  return AttemptEnd::Failed;
}

}  // namespace vnc_engine::session
