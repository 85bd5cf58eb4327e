// The connected part of a session: reads the server into the receive buffer and decodes it,
// runs the application's commands, moves client messages into the outbox and follows the socket
// writer, until the connection ends.
#pragma once

#include "runtime/cancellation.hpp"
#include "runtime/task.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/outbound.hpp"
#include "vnc_engine/session/negotiate.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

namespace vnc_engine::session {
class Actor;
}

namespace vnc_engine::session::actor {

using session_core::error::SessionError;

inline constexpr std::size_t kReceiveBufferCapacity = 262144;
inline constexpr std::size_t kStagingBufferCapacity = 65536;
inline constexpr std::size_t kMinimumReadSpace = 16384;

using WriterResult = std::expected<void, SessionError>;

// Shared by the connection and its main loop. When the writer ends first the loop takes its
// end (`taken`) and leaves the outcome here.
struct WriterHolder {
  std::shared_ptr<outbound::Outbox> outbox;
  runtime::TaskHandle<WriterResult> handle;
  runtime::CancellationToken token;
  bool taken = false;
  std::optional<WriterResult> outcome;
};

struct Connection {
  asio::ip::tcp::socket& read_half;
  WriterHolder& writer;
  const negotiate::NegotiatedSession& negotiated;
};

// Nothing on an orderly end (Disconnect, closed command channel), the cancelled error on
// cancellation, any other error as it came.
asio::awaitable<std::expected<void, SessionError>> main_loop(Actor& actor, Connection connection);

// Offers the staging buffer to the outbox; emptied when taken, kept when there is no room.
std::expected<void, SessionError> flush_staging(outbound::Outbox& outbox, session_core::buffer::FixedBuffer& staging);

}  // namespace vnc_engine::session::actor
