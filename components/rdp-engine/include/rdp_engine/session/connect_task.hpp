// One connection attempt: resolve and connect on the runtime, then the protocol library's
// connection sequence on a thread of its own ("rdp-session"), met only through channels.
#pragma once

#include "rdp_engine/session/supervisor.hpp"

namespace rdp_engine::session {

asio::awaitable<ConnectResult> connect_task(const std::optional<RdpCredentials>& account, SessionContext& context);

}  // namespace rdp_engine::session
