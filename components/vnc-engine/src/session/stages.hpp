// The stages of the handshake as negotiate() strings them together.
#pragma once

#include "vnc_engine/session/negotiate.hpp"

namespace vnc_engine::session::negotiate::detail {

inline constexpr std::string_view kTarget = "vnc_engine::session::negotiate";

// Kind Decode, no reason, the protocol error's text.
SessionError from_protocol(const rfb_protocol::ProtocolError& error);

bool is_apple_kind(session_core::SecurityKind kind);

// The exchange of the chosen kind; the session cipher for the Apple kinds.
asio::awaitable<Result<SessionCipher>> sign_in(Handshake& handshake, session_core::SecurityKind kind,
                                                              std::optional<SignInAnswer> answer);

// The Apple SRP exchange, from the hello to the host's proof.
asio::awaitable<Result<SessionCipher>> sign_in_apple_srp(Handshake& handshake, std::optional<SignInAnswer> answer);

// ClientInit, ServerInit, the console choice and the first client messages.
asio::awaitable<Result<NegotiatedSession>> initialise(Handshake& handshake, session_core::SecurityKind kind,
                                                      bool apple_server, SessionCipher cipher);

}  // namespace vnc_engine::session::negotiate::detail
