// The one long-lived task of an RDP session: asks for an account when needed, runs connection
// attempts, reconnects a lost connection, and publishes how the session ends.
#pragma once

#include "rdp_engine/session/context.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace rdp_engine::session {

using ConnectResult = std::expected<LoopOutcome, session_core::error::SessionError>;
// One connection attempt through the active session to its end.
using ConnectTask =
    std::function<asio::awaitable<ConnectResult>(const std::optional<RdpCredentials>& account, SessionContext& context)>;

struct Dismissal {};
using CredentialsAnswer = std::expected<std::variant<RdpCredentials, Dismissal>, session_core::error::SessionError>;

// Publishes the sign-in prompt with `reason` and AwaitingCredentials, then waits for SignIn.
asio::awaitable<CredentialsAnswer> await_credentials(SessionContext& context, std::optional<std::string> reason);

asio::awaitable<void> session_supervisor(SessionContext& context, ConnectTask connect);

}  // namespace rdp_engine::session
