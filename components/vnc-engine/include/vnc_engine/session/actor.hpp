// The one task that owns a VNC session from start to end: it repeats connection attempts
// (resolve, connect, negotiate, size the framebuffer, run the connection), decides after each
// one whether the session closes, asks for a new sign-in, reconnects or fails, and publishes
// every change of its state as a snapshot.
#pragma once

#include "session_core/error.hpp"
#include "session_core/transport.hpp"
#include "vnc_engine/outbound.hpp"
#include "vnc_engine/session/config.hpp"
#include "vnc_engine/session/drag.hpp"
#include "vnc_engine/session/media_control.hpp"
#include "vnc_engine/session/negotiate.hpp"
#include "vnc_engine/session/reconnect.hpp"
#include "vnc_engine/session/snapshot.hpp"
#include "vnc_engine/session/spawn.hpp"
#include "vnc_engine/transfer/transfers.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace runtime {
class Runtime;
}

namespace vnc_engine::session {

inline constexpr std::size_t kOutboxCapacity = outbound::kQueueCapacity;
inline constexpr auto kWriterDrainTime = std::chrono::seconds(3);

class Actor {
 public:
  template <class T>
  using Result = std::expected<T, session_core::error::SessionError>;

  Actor(SessionParts parts, SessionConfig config, runtime::Runtime& runtime);

  // Nothing when the session closed or was cancelled, else the error it failed with. The final
  // snapshot (Closed or Failed) has been published when it returns.
  asio::awaitable<Result<void>> run();
  asio::awaitable<Result<void>> connect_once();
  asio::awaitable<Result<void>> run_connection(asio::ip::tcp::socket stream, negotiate::NegotiatedSession negotiated);
  // The pause before an automatic or window retry; nothing to go on, or the cancelled error.
  asio::awaitable<Result<void>> wait_before_reconnect(const session_core::error::SessionError& error,
                                                      std::uint32_t attempt);

  session_core::SessionSnapshot& snapshot() { return publisher.snapshot(); }

  SessionParts parts;
  SessionConfig config;
  // config.endpoint, read once; each connection attempt opens it.
  session_core::transport::EndpointReading endpoint;
  runtime::Runtime& runtime;
  SnapshotPublisher publisher;
  SignInState sign_in;
  media_control::MediaState media;
  // Present while a connection runs.
  std::shared_ptr<outbound::Outbox> outbox;
  std::optional<DisplayRequest> display_request;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_sent_display_request;
  std::optional<asio::ip::tcp::endpoint> peer;
  bool ever_connected = false;
  // The current connection delivered a framebuffer update.
  bool update_seen = false;
  // Pasteboard requests toward the host; the counter skips 0 when it wraps.
  std::uint32_t pasteboard_request_counter = 0;
  std::uint32_t last_pasteboard_request = 0;
  // The host announced the extended clipboard, with these format bits.
  bool extended_clipboard = false;
  std::uint32_t extended_clipboard_formats = 0;
  clipboard::DragState drag;
  // Present while a connection runs; made by the connected loop.
  std::optional<transfer::Transfers> transfers;
  // Seams for tests of file copying (free-space probe, landing hook, the send's clock).
  transfer::TransferOptions transfer_options;
  ReconnectCounters counters;
};

// The session task that spawn() starts: builds the actor, runs it and closes the publications.
asio::awaitable<void> run_session(SessionParts parts, SessionConfig config, runtime::Runtime& runtime);

// Clears the connection-scoped part of the snapshot and the actor after a connection ended;
// keeps the name, size, quality, counters and the last error. Publishes nothing.
void reset_connection_state(Actor& actor);

// Phase Closed with no reconnect status and no last error, published.
void mark_closed(Actor& actor);

}  // namespace vnc_engine::session
