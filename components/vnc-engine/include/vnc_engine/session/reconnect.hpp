// What a session does after a connection attempt ended: close, ask for a new sign-in, retry
// inside the window that follows a sign-in answer, reconnect with a growing pause, or fail.
#pragma once

#include "session_core/error.hpp"
#include "vnc_engine/session/config.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vnc_engine::session {

inline constexpr std::uint32_t MAX_RECONNECT_ATTEMPTS = 8;
inline constexpr std::chrono::seconds SIGN_IN_RETRY_WINDOW{90};

// Kept across attempts for the whole session.
struct ReconnectCounters {
  std::uint32_t reconnect_attempts = 0;
  std::optional<std::chrono::steady_clock::time_point> sign_in_retry_deadline;
  std::uint32_t sign_in_retries = 0;
};

enum class AttemptEnd : std::uint8_t {
  Closed,
  Cancelled,
  SignInRetry,
  RetryWindow,
  Reconnect,
  Failed,
};

std::string_view name(AttemptEnd end);

// The classification of an attempt's outcome, in the order: orderly end, cancellation, refused
// sign-in with a prompt allowed, connection failure inside the sign-in retry window, automatic
// reconnection (configured, connected before, fewer than 8 in a row, kind Connect or Decode),
// failure.
AttemptEnd classify_attempt(const std::expected<void, session_core::error::SessionError>& outcome,
                            const SessionConfig& config, bool ever_connected, const ReconnectCounters& counters,
                            std::chrono::steady_clock::time_point now);

}  // namespace vnc_engine::session
