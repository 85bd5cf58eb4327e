// spawn() and the session task. The task runs one connection up to the end of the handshake,
// publishes Connected, and then only holds the connection until it is told to end: the connected
// loop that reads the server is not part of the engine yet.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/spawn.hpp"

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session_core/transport.hpp"
#include "vnc_engine/session/actor.hpp"
#include "vnc_engine/session/media_control.hpp"
#include "vnc_engine/session/negotiate.hpp"

#include <mutex>

namespace vnc_engine::session {

namespace {

using session_core::SessionPhase;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

constexpr std::string_view kActorTarget = "vnc_engine::session::actor";

template <class T>
using Result = std::expected<T, SessionError>;

struct Session {
  SessionParts parts;
  SessionConfig config;
  runtime::Runtime& runtime;
  SnapshotPublisher publisher;
  SignInState sign_in;
  media_control::MediaState media;
};

void adopt_negotiated(Session& s, const negotiate::NegotiatedSession& negotiated) {
  auto& snapshot = s.publisher.snapshot();
  const auto& info = negotiated.server_init;
  const auto& apple = info.apple_prefix;
  snapshot.security = negotiated.security;
  snapshot.encrypted_input = negotiated.input_cipher != nullptr;
  snapshot.width = info.width;
  snapshot.height = info.height;
  snapshot.server_name = info.name;
  snapshot.apple = apple;
  snapshot.drag_supported = host_accepts(apple, 32) && host_accepts(apple, 14) && s.config.drag_and_drop;
  snapshot.transfers_supported = host_accepts(apple, 34) && s.config.file_transfer;
  snapshot.pasteboard_supported = host_accepts(apple, 31);
}

Result<void> size_framebuffer(Session& s, std::uint16_t width, std::uint16_t height) {
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(s.parts.framebuffer->lock);
    auto resized = s.parts.framebuffer->framebuffer.resize(width, height);
    if (!resized) return std::unexpected(SessionError::from_framebuffer(resized.error()));
    generation = s.parts.framebuffer->framebuffer.generation();
  }
  if (auto posted = s.parts.mailbox->post_resize(generation, width, height); !posted) {
    return std::unexpected(SessionError::from_framebuffer(posted.error()));
  }
  return {};
}

// Nothing reads the server yet, so the connection is only held: until the token, a Disconnect or
// a closed command channel. Other commands have nowhere to go and are dropped.
asio::awaitable<Result<void>> hold_connection(Session& s) {
  for (;;) {
    auto received = co_await runtime::race(s.parts.token, s.parts.commands.receive());
    if (!received) co_return std::unexpected(SessionError::cancelled());
    if (!*received || std::holds_alternative<command::Disconnect>(**received)) {
      log_phase_change(s.publisher, SessionPhase::Disconnecting);
      co_return Result<void>{};
    }
  }
}

asio::awaitable<Result<void>> connect_once(Session& s) {
  log_phase_change(s.publisher, SessionPhase::Resolving);
  auto resolved = co_await runtime::race(
      s.parts.token, session_core::transport::resolve_host(s.runtime.blocking_pool(), s.config.endpoint, s.config.hints));
  if (!resolved) co_return std::unexpected(SessionError::cancelled());
  if (!*resolved) co_return std::unexpected(std::move(resolved->error()));
  logging::debug(kActorTarget, "endpoint resolved", {{"addresses", (*resolved)->size()}});

  log_phase_change(s.publisher, SessionPhase::Connecting);
  auto connected = co_await runtime::race(s.parts.token, session_core::transport::connect_any(std::move(**resolved)));
  if (!connected) co_return std::unexpected(SessionError::cancelled());
  if (!*connected) co_return std::unexpected(std::move(connected->error()));
  asio::ip::tcp::socket stream = std::move(**connected);
  std::error_code error;
  stream.set_option(asio::ip::tcp::no_delay(true), error);
  if (error) co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, error));
  const auto peer = stream.remote_endpoint(error);
  logging::info(kActorTarget, "tcp connected",
                {{"peer", error ? std::string("unknown") : session_core::transport::endpoint_text(peer)}});

  log_phase_change(s.publisher, SessionPhase::NegotiatingProtocol);
  log_phase_change(s.publisher, SessionPhase::NegotiatingSecurity);
  // A named record, not a braced temporary: GCC 12 destroys such a temporary twice when it is
  // handed to a coroutine by value.
  negotiate::Handshake handshake{stream, s.config, s.sign_in, s.parts.token, s.publisher, s.parts.commands};
  auto negotiated = co_await negotiate::negotiate(handshake);
  if (!negotiated) co_return std::unexpected(std::move(negotiated.error()));

  const auto& info = negotiated->server_init;
  const auto& apple = info.apple_prefix;
  logging::info(kActorTarget, "session established",
                {{"security", session_core::name(negotiated->security)},
                 {"encrypted_input", negotiated->input_cipher != nullptr},
                 {"server", info.name},
                 {"width", info.width},
                 {"height", info.height},
                 {"apple", apple.has_value()},
                 {"observe_only", apple && (apple->flags & 1) != 0},
                 {"may_control", apple && (apple->flags & 2) != 0},
                 {"commands", command_set_text(apple)}});
  adopt_negotiated(s, *negotiated);

  log_phase_change(s.publisher, SessionPhase::InitializingFramebuffer);
  if (auto sized = size_framebuffer(s, info.width, info.height); !sized) co_return std::unexpected(sized.error());
  s.publisher.snapshot().connected_at = std::chrono::steady_clock::now();
  log_phase_change(s.publisher, SessionPhase::Connected);

  co_return co_await hold_connection(s);
}

void end_session(Session& s, const Result<void>& outcome) {
  auto& snapshot = s.publisher.snapshot();
  snapshot.reconnect.reset();
  snapshot.connected_at.reset();
  if (outcome) {
    logging::info(kActorTarget, "session closed");
    snapshot.last_error.reset();
    log_phase_change(s.publisher, SessionPhase::Closed);
  } else if (outcome.error().kind == SessionErrorKind::Cancelled) {
    logging::info(kActorTarget, "session cancelled");
    snapshot.last_error.reset();
    log_phase_change(s.publisher, SessionPhase::Closed);
  } else {
    logging::error(kActorTarget, fmt::format("session failed: {}", outcome.error().message),
                   {{"kind", session_core::error::name(outcome.error().kind)}});
    snapshot.last_error = outcome.error();
    log_phase_change(s.publisher, SessionPhase::Failed);
  }
}

}  // namespace

namespace {

asio::awaitable<void> run_session(std::unique_ptr<Session> session) {
  Session& s = *session;
  const Result<void> outcome = co_await connect_once(s);
  media_control::stop_media(s.media);
  end_session(s, outcome);
  // The sending sides go away with the task; the last published values stay readable.
  s.parts.snapshots.close();
  s.parts.remote_clipboard.close();
  s.parts.pasteboard_replies.close();
  s.parts.clipboard_requests.close();
  s.parts.remote_pointer.close();
  if (!outcome) {
    logging::debug("vnc_engine::session", "session actor finished with an error",
                   {{"kind", session_core::error::name(outcome.error().kind)}});
  }
}

}  // namespace

// Not a coroutine itself: the session record is built here, outside any coroutine frame.
asio::awaitable<void> run_actor_task(SessionParts parts, SessionConfig config, runtime::Runtime& rt) {
  auto watch = parts.snapshots;
  return run_session(std::unique_ptr<Session>(
      new Session{std::move(parts), std::move(config), rt,
                  SnapshotPublisher(std::move(watch), std::make_shared<std::atomic<std::uint64_t>>(0)), {}, {}}));
}

std::expected<VncSessionHandle, SessionError> spawn(SessionConfig config, runtime::Runtime& rt) {
  std::shared_ptr<framebuffer::PixelStorageProvider> provider =
      config.pixel_storage ? config.pixel_storage : std::make_shared<framebuffer::HeapStorageProvider>();
  auto created = framebuffer::Framebuffer::create(std::move(provider), 1, 1);
  if (!created) return std::unexpected(SessionError::from_framebuffer(created.error()));

  SessionParts parts{
      std::make_shared<SharedFramebuffer>(std::move(*created)),
      std::make_shared<framebuffer::UpdateMailbox>(),
      std::make_shared<session_core::input::InputRoute>(),
      runtime::Channel<Command>(kCommandChannelCapacity),
      runtime::CancellationToken(),
      runtime::Watch<session_core::SessionSnapshot>(session_core::SessionSnapshot{}),
      runtime::Watch<std::shared_ptr<const session_core::RemoteClipboard>>(nullptr),
      runtime::Watch<std::shared_ptr<const PasteboardReply>>(nullptr),
      runtime::Watch<std::uint64_t>(0),
      runtime::Watch<std::shared_ptr<const PointerImage>>(nullptr),
  };
  VncSessionHandle handle{parts.commands,
                          parts.token,
                          parts.snapshots.subscribe(),
                          parts.remote_clipboard.subscribe(),
                          parts.pasteboard_replies.subscribe(),
                          parts.clipboard_requests.subscribe(),
                          parts.framebuffer,
                          parts.mailbox,
                          parts.input,
                          parts.remote_pointer.subscribe()};
  runtime::spawn(rt.executor(), run_session(std::move(parts), std::move(config), rt)).detach();
  return handle;
}

}  // namespace vnc_engine::session
