#include "vnc_engine/session/negotiate.hpp"

namespace vnc_engine::session::negotiate {

asio::awaitable<Result<NegotiatedSession>> negotiate(Handshake) {
  co_return std::unexpected(SessionError(session_core::error::SessionErrorKind::Protocol, "not yet"));
}

}  // namespace vnc_engine::session::negotiate
