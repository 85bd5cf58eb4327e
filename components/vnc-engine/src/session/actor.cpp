/*
 * Runs a VNC session from the first connection attempt to its end. Actor::run repeats
 * connect_once, which opens the stream, negotiates, sizes the framebuffer and passes the
 * connection to run_connection, where the main loop works beside a spawned socket writer. Each
 * result goes through classify_attempt, which decides whether run ends, asks for a new sign-in or
 * pauses and tries again. The attempts share the Actor's config, sign-in state, counters and
 * snapshot, so what belongs to one connection is cleared before a reconnect pause. run_session
 * owns the Actor and closes the outgoing channels once it is gone.
 */
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/actor.hpp"

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"
#include "session_core/backoff.hpp"
#include "session_core/transport.hpp"
#include "vnc_engine/session/connected_loop.hpp"

#include <asio/steady_timer.hpp>

#include <array>
#include <random>

namespace vnc_engine::session {

namespace {

using session_core::SessionPhase;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

constexpr std::string_view kTarget = "vnc_engine::session::actor";

template <class T>
using Result = std::expected<T, SessionError>;

// Must run while negotiated still holds its input cipher: encrypted_input is derived from that
// pointer, which run_connection later clears.
void adopt_negotiated(Actor& a, const negotiate::NegotiatedSession& negotiated) {
  auto& snapshot = a.snapshot();
  const auto& info = negotiated.server_init;
  const auto& apple = info.apple_prefix;
  snapshot.security = negotiated.security;
  snapshot.encrypted_input = negotiated.input_cipher != nullptr;
  snapshot.width = info.width;
  snapshot.height = info.height;
  snapshot.server_name = info.name;
  snapshot.apple = apple;
  // Dragging needs both host commands as well as the config switch, and transfers need one command
  // and their switch. The pasteboard depends on the host alone.
  snapshot.drag_supported = host_accepts(apple, 32) && host_accepts(apple, 14) && a.config.drag_and_drop;
  snapshot.transfers_supported = host_accepts(apple, 34) && a.config.file_transfer;
  snapshot.pasteboard_supported = host_accepts(apple, 31);
}

// Resizes the shared framebuffer and then tells the mailbox about it. The generation is read under
// the same lock as the resize, so it belongs to exactly this size, and the lock is released before
// the mailbox is called. If either step fails, the connection attempt ends with a framebuffer
// error.
Result<void> size_framebuffer(Actor& a, std::uint16_t width, std::uint16_t height) {
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(a.parts.framebuffer->lock);
    auto resized = a.parts.framebuffer->framebuffer.resize(width, height);
    if (!resized) return std::unexpected(SessionError::from_framebuffer(resized.error()));
    generation = a.parts.framebuffer->framebuffer.generation();
  }
  if (auto posted = a.parts.mailbox->post_resize(generation, width, height); !posted) {
    return std::unexpected(SessionError::from_framebuffer(posted.error()));
  }
  return {};
}

// The writer's end once the connection is over: its own result within the drain time, or an
// abort after it.
asio::awaitable<std::optional<SessionError>> finish_writer(actor::WriterHolder& holder) {
  // Taken means the writer's result was already collected into the holder, so the task must not be
  // joined again. A missing or successful outcome counts as no error.
  if (holder.taken) {
    auto outcome = std::move(holder.outcome);
    holder.outcome.reset();
    if (outcome && !*outcome) co_return std::move(outcome->error());
    co_return std::nullopt;
  }
  // Closing comes before the wait because the writer's loop returns success only when the outbox
  // reports Closed. Without it an idle writer would use up the whole drain time and be aborted.
  holder.outbox->close();
  const auto here = co_await asio::this_coro::executor;
  asio::steady_timer timer(here, kWriterDrainTime);
  // A named array: GCC 12 mishandles braced temporaries passed to a coroutine.
  std::array<runtime::Wait, 2> waits{
      runtime::Wait([&](runtime::WaitHandler h) { holder.handle.async_wait_finished(std::move(h)); }),
      runtime::Wait([&](runtime::WaitHandler h) { timer.async_wait(std::move(h)); })};
  const auto happened = co_await runtime::first_of(here, std::move(waits));
  // The writer's flag is tested rather than the timer's, so a writer that finishes just as the
  // time runs out still has its own result reported.
  if (!happened[0]) {
    holder.token.cancel();
    holder.handle.abort();
    co_return SessionError(SessionErrorKind::Connect, "socket writer did not finish");
  }
  auto joined = co_await holder.handle.join();
  // Two layers can fail: the outer one when the task gave no result at all, the inner one when the
  // writer ran and returned an error.
  if (!joined) co_return SessionError(SessionErrorKind::Connect, "socket writer failed");
  if (!*joined) co_return std::move(joined->error());
  co_return std::nullopt;
}

// Called after a refused sign-in and before the prompt, so the next attempt cannot offer the
// refused password again; it has only what the answer supplies.
void wipe_passwords(SessionConfig& config) {
  // SecretString wipes its text (and spare capacity) when it is destroyed.
  config.vnc_password.reset();
  config.apple_password.reset();
}

}  // namespace

// The initialisers after the first two read the members parts and config, not the parameters,
// which have been moved from by then. This relies on both members being declared before endpoint,
// publisher and display_request.
Actor::Actor(SessionParts session_parts, SessionConfig session_config, runtime::Runtime& rt)
    : parts(std::move(session_parts)),
      config(std::move(session_config)),
      endpoint(session_core::transport::split_endpoint(config.endpoint)),
      runtime(rt),
      publisher(parts.snapshots, std::make_shared<std::atomic<std::uint64_t>>(0)),
      display_request(config.display_request) {}

// One attempt, from opening the stream to the end of the connection. It returns success only when
// run_connection does; a failure at an earlier stage comes back as that stage's error for run to
// classify.
asio::awaitable<Result<void>> Actor::connect_once() {
  // Cleared for each attempt because run reads it afterwards to decide whether to zero the
  // reconnect count. A value left from an earlier connection would keep that count from growing.
  update_seen = false;
  auto opened = co_await session_core::transport::open_stream(
      parts.token, runtime.blocking_pool(), endpoint, config.hints,
      [this](SessionPhase phase) { log_phase_change(publisher, phase); });
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  asio::ip::tcp::socket stream = std::move(*opened);
  std::error_code error;
  const auto remote = stream.remote_endpoint(error);
  // The peer address serves as information here, so failing to read it does not end the attempt.
  // The old value is dropped so that it cannot be taken for this connection's peer.
  if (error) {
    peer.reset();
  } else {
    peer = remote;
  }
  logging::info(kTarget, "tcp connected",
                {{"peer", peer ? session_core::transport::endpoint_text(*peer) : std::string("unknown")}});

  log_phase_change(publisher, SessionPhase::NegotiatingProtocol);
  log_phase_change(publisher, SessionPhase::NegotiatingSecurity);
  negotiate::HandshakeBound bound(co_await asio::this_coro::executor, parts.token, config.handshake_limit);
  negotiate::Handshake handshake{stream, config, sign_in, bound.token(), publisher, parts.commands,
                                 runtime.blocking_pool(), &bound};
  auto negotiated = co_await negotiate::negotiate(handshake);
  if (!negotiated) {
    // When the time limit stopped the handshake, the error that negotiation returned is replaced
    // by one naming the limit. If the session itself was cancelled, the original error is kept,
    // even when the limit has also passed.
    if (bound.expired() && !parts.token.is_cancelled()) {
      co_return std::unexpected(negotiate::handshake_bound_error(config.handshake_limit));
    }
    co_return std::unexpected(std::move(negotiated.error()));
  }

  const auto& info = negotiated->server_init;
  const auto& apple = info.apple_prefix;
  logging::info(kTarget, "session established",
                {{"security", session_core::name(negotiated->security)},
                 {"encrypted_input", negotiated->input_cipher != nullptr},
                 {"server", info.name},
                 {"width", info.width},
                 {"height", info.height},
                 {"apple", apple.has_value()},
                 {"observe_only", apple && (apple->flags & 1) != 0},
                 {"may_control", apple && (apple->flags & 2) != 0},
                 {"commands", command_set_text(apple)}});
  adopt_negotiated(*this, *negotiated);

  log_phase_change(publisher, SessionPhase::InitializingFramebuffer);
  if (auto sized = size_framebuffer(*this, info.width, info.height); !sized) co_return std::unexpected(sized.error());
  // Set after the framebuffer has been sized, so a first attempt that fails at the resize still
  // counts as never connected when it is classified. Nothing in run clears it again.
  ever_connected = true;
  snapshot().connected_at = std::chrono::steady_clock::now();
  log_phase_change(publisher, SessionPhase::Connected);

  // info and apple refer into negotiated, so neither may be read once it has been moved here.
  co_return co_await run_connection(std::move(stream), std::move(*negotiated));
}

// Runs an established connection and takes it down in a fixed order: detach input, finish the
// writer, then close the stream. The writer half is made before anything is spawned or attached,
// so a failure there has nothing to undo.
asio::awaitable<Result<void>> Actor::run_connection(asio::ip::tcp::socket stream,
                                                    negotiate::NegotiatedSession negotiated) {
  input::InputState serializer;
  serializer.apple_host = negotiated.server_init.apple_prefix.has_value();
  if (negotiated.input_cipher) {
    // The session cipher stays shared for unwrapping rekeys; the serializer owns its own copy of
    // the key schedule, so replacing or wiping one leaves the other intact.
    serializer.encryption.emplace(
        input::Encryption{apple_record::InputCipher(negotiated.input_cipher->duplicate()), std::nullopt});
    negotiated.input_cipher.reset();
  }
  auto box = outbound::Outbox::create(std::move(serializer), config.view_only);

  auto write_half = outbound::tcp_write_half(stream);
  if (!write_half) co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, write_half.error()));

  actor::WriterHolder holder;
  holder.outbox = box;
  // A child token lets finish_writer cancel the writer alone, while the session's own token stays
  // usable for deciding whether to reconnect.
  holder.token = parts.token.child();
  outbound::WriterState writer;
  writer.bytes_written = publisher.bytes_written();
  writer.stream = std::move(*write_half);
  writer.outbox = box;
  writer.cancel = holder.token;
  // On the session's own worker, beside the socket's reactor: handing bytes to the writer then
  // wakes no other thread.
  const auto here = co_await asio::this_coro::executor;
  holder.handle = runtime::spawn(here, outbound::socket_writer_task(std::move(writer)));

  // From here until detach, input goes to this connection's outbox. Detaching precedes
  // finish_writer because that call closes the outbox.
  parts.input->attach(box);
  outbox = box;

  Result<void> looped = co_await actor::main_loop(*this, actor::Connection{stream, holder, negotiated});

  parts.input->detach();
  outbox.reset();

  std::optional<SessionError> writer_error = co_await finish_writer(holder);
  // A cancelled writer says nothing about why the connection ended, so it must not turn a clean
  // end of the main loop into a failure.
  if (writer_error && writer_error->kind == SessionErrorKind::Cancelled) writer_error.reset();
  holder = actor::WriterHolder{};
  std::error_code ignored;
  stream.close(ignored);

  // Chooses which error to report. After a clean loop the writer's error decides the result. When
  // the loop failed with a Connect error, the writer's error replaces it, since both describe the
  // same lost transport. A loop error of another kind is kept, whatever the writer reported.
  if (looped) {
    if (writer_error) co_return std::unexpected(std::move(*writer_error));
    co_return Result<void>{};
  }
  if (looped.error().kind == SessionErrorKind::Connect && writer_error) {
    co_return std::unexpected(std::move(*writer_error));
  }
  co_return looped;
}

// Publishes the reconnecting state and waits out the backoff. Success means the delay has passed
// and a new attempt may start; cancellation, a Disconnect command or a closed command channel
// returns Cancelled, which run turns into a normal close. The caller raises the count first, so
// attempt starts at 1.
asio::awaitable<Result<void>> Actor::wait_before_reconnect(const SessionError& error, std::uint32_t attempt) {
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(session_core::backoff_delay(attempt));
  logging::warn(kTarget, fmt::format("connection lost; reconnecting: {}", error.message),
                {{"attempt", attempt},
                 {"max_attempts", MAX_RECONNECT_ATTEMPTS},
                 {"delay", fmt::format("{}ms", delay.count())},
                 {"kind", session_core::error::name(error.kind)}});
  // Comes before the reconnect fields are filled in, so that what is published no longer shows
  // features or transfers of the lost connection.
  reset_connection_state(*this);
  auto& snap = snapshot();
  snap.phase = SessionPhase::Reconnecting;
  snap.last_error = error;
  snap.reconnect = session_core::ReconnectInfo{delay, attempt, MAX_RECONNECT_ATTEMPTS};
  // Stops at the largest value instead of wrapping to zero.
  if (snap.reconnects != std::numeric_limits<std::uint32_t>::max()) ++snap.reconnects;
  publish_snapshot(publisher);

  // The deadline is fixed once, so commands that wake the loop do not lengthen the pause. With a
  // delay of 4 s and a command after 1 s, the next timer is set to the same point and has 3 s
  // left.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (parts.token.is_cancelled()) co_return std::unexpected(SessionError::cancelled());
    if (std::chrono::steady_clock::now() >= deadline) break;
    const auto here = co_await asio::this_coro::executor;
    asio::steady_timer timer(here, deadline);
    std::array<runtime::Wait, 3> waits{
        runtime::Wait([&](runtime::WaitHandler h) { parts.token.async_wait_cancelled(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { timer.async_wait(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { parts.commands.async_wait_ready(std::move(h)); })};
    const auto happened = co_await runtime::first_of(here, std::move(waits));
    // Commands are looked at before the timer, so a Disconnect received as the delay runs out
    // still ends the session. One command is taken per pass. Those other than Disconnect and
    // SetViewOnly are dropped, and a view-only change is kept in config, from which run_connection
    // creates the next outbox.
    if (happened[2]) {
      auto command = parts.commands.try_receive();
      // Every sender gone ends the pause as cancelled.
      if (!command && parts.commands.is_closed()) co_return std::unexpected(SessionError::cancelled());
      if (command) {
        if (std::holds_alternative<command::Disconnect>(*command)) co_return std::unexpected(SessionError::cancelled());
        if (const auto* view_only = std::get_if<command::SetViewOnly>(&*command)) config.view_only = view_only->view_only;
      }
    }
    if (happened[0]) co_return std::unexpected(SessionError::cancelled());
    if (happened[1]) break;
  }
  // Reached only when the delay has passed. The cancelled paths skip this, and mark_closed clears
  // the same two fields for them.
  snap.reconnect.reset();
  snap.last_error.reset();
  co_return Result<void>{};
}

// Repeats attempts until one is classified as final. Closing and cancelling both return success;
// an error is returned only for Failed.
asio::awaitable<Result<void>> Actor::run() {
  for (;;) {
    Result<void> outcome = co_await connect_once();
    media_control::stop_media(media);
    snapshot().connected_at.reset();
    // A connection that delivered an update starts the count afresh. If three reconnects were
    // counted and the fourth attempt saw an update before dropping, the count goes to 0 and the
    // next pause is attempt 1; without an update it would be attempt 5. This must precede
    // classify_attempt, which reads the counters.
    if (update_seen) counters.reconnect_attempts = 0;

    const auto now = std::chrono::steady_clock::now();
    switch (classify_attempt(outcome, config, ever_connected, counters, now)) {
      case AttemptEnd::Closed:
        logging::info(kTarget, "session closed");
        mark_closed(*this);
        co_return Result<void>{};
      case AttemptEnd::Cancelled:
        logging::info(kTarget, "session cancelled");
        mark_closed(*this);
        co_return Result<void>{};
      case AttemptEnd::SignInRetry: {
        const SessionError& refused = outcome.error();
        logging::warn(kTarget, fmt::format("sign-in refused: {}", refused.message));
        wipe_passwords(config);
        snapshot().last_error = refused;
        negotiate::SignInRequest prompt;
        // The prompt repeats the kinds recorded during the handshake. With none recorded, it
        // offers just the kind that was selected, or an Apple account if there was no selection.
        if (!sign_in.offered_credential_kinds.empty()) {
          prompt.offered = sign_in.offered_credential_kinds;
        } else {
          prompt.offered = {sign_in.selected_credential_kind.value_or(session_core::CredentialKind::AppleAccount)};
        }
        prompt.message = refused.message;
        auto answer = co_await negotiate::wait_for_sign_in(prompt, sign_in, publisher, parts.commands, parts.token);
        // No answer ends the session as closed, with the refusal cleared from the snapshot, rather
        // than as failed.
        if (!answer) {
          mark_closed(*this);
          co_return Result<void>{};
        }
        switch (answer->kind) {
          case session_core::CredentialKind::AppleAccount:
            config.apple_user = answer->user_name;
            config.apple_password.reset();
            if (answer->password) config.apple_password = *answer->password;
            break;
          case session_core::CredentialKind::VncPassword:
            config.vnc_password.reset();
            if (answer->password) config.vnc_password = *answer->password;
            break;
          case session_core::CredentialKind::WindowsAccount:
            break;
          // These kinds carry no name or password, so the choice itself is remembered in sign_in,
          // which connect_once passes to the next handshake.
          case session_core::CredentialKind::AskPermission:
          case session_core::CredentialKind::NoSecurity:
            sign_in.remembered_sign_in_choice = answer->kind;
            break;
        }
        // The window starts when the answer arrives, so time spent at the prompt does not shorten
        // it. The next attempt follows at once, without a backoff pause.
        counters.sign_in_retry_deadline = std::chrono::steady_clock::now() + SIGN_IN_RETRY_WINDOW;
        counters.sign_in_retries = 0;
        continue;
      }
      case AttemptEnd::RetryWindow: {
        // Counted apart from reconnect_attempts, so retries after a sign-in do not use up the
        // reconnect count.
        ++counters.sign_in_retries;
        if (auto waited = co_await wait_before_reconnect(outcome.error(), counters.sign_in_retries); !waited) {
          mark_closed(*this);
          co_return Result<void>{};
        }
        continue;
      }
      case AttemptEnd::Reconnect: {
        ++counters.reconnect_attempts;
        if (auto waited = co_await wait_before_reconnect(outcome.error(), counters.reconnect_attempts); !waited) {
          mark_closed(*this);
          co_return Result<void>{};
        }
        continue;
      }
      case AttemptEnd::Failed: {
        const SessionError& failed = outcome.error();
        logging::error(kTarget, fmt::format("session failed: {}", failed.message),
                       {{"kind", session_core::error::name(failed.kind)}});
        // Unlike mark_closed, this leaves last_error in the snapshot, so the reason stays visible
        // beside the Failed phase.
        auto& snap = snapshot();
        snap.reconnect.reset();
        snap.last_error = failed;
        log_phase_change(publisher, SessionPhase::Failed);
        co_return outcome;
      }
    }
  }
}

// Clears what one connection established, in the snapshot and in the Actor. The phase, last error,
// reconnect count, server name and size are left alone; wait_before_reconnect sets the first three
// itself, and the name and size stay until the next negotiation replaces them.
void reset_connection_state(Actor& a) {
  auto& s = a.snapshot();
  s.security.reset();
  s.encrypted_input = false;
  s.encrypted_screen = false;
  s.apple.reset();
  s.drag_supported = false;
  s.drag_offer.reset();
  a.drag.open_drag.reset();
  a.drag.dropped_files.clear();
  s.transfers_supported = false;
  s.transfers.clear();
  // Receives go with their staging folders, sends hear their cancel.
  if (a.transfers) {
    a.transfers->cancel_all();
    a.transfers.reset();
  }
  s.pasteboard_supported = false;
  s.display_layout.reset();
  s.apple_status_flag_1 = false;
  s.apple_status_flag_2 = false;
  s.console_user_info.reset();
  a.extended_clipboard = false;
  a.extended_clipboard_formats = 0;
  s.sign_in_prompt.reset();
  s.session_choice_prompt.reset();
  s.connected_at.reset();
  s.media_stats.reset();
  s.media_rates.reset();
  s.recent_encodings.clear();
  s.receive_rate = 0;
  s.send_rate = 0;
  s.decode_load = 0;
  media_control::stop_media(a.media);
}

// Used for orderly and cancelled ends alike, so both lose any earlier error and reconnect notice
// before the phase becomes Closed.
void mark_closed(Actor& a) {
  auto& s = a.snapshot();
  s.reconnect.reset();
  s.last_error.reset();
  log_phase_change(a.publisher, SessionPhase::Closed);
}

// Takes parts and config by value so that the coroutine owns them across its suspensions. The
// runtime is held by reference and must outlive the session.
asio::awaitable<void> run_session(SessionParts parts, SessionConfig config, runtime::Runtime& rt) {
  auto keep = parts;
  Result<void> outcome;
  {
    // The inner scope destroys the Actor before the channels are closed below. The copy in keep is
    // made first because parts is moved from here.
    Actor a(std::move(parts), std::move(config), rt);
    outcome = co_await a.run();
  }
  // The sending sides go away with the task; the last published values stay readable.
  keep.snapshots.close();
  keep.remote_clipboard.close();
  keep.pasteboard_replies.close();
  keep.clipboard_requests.close();
  keep.remote_pointer.close();
  if (!outcome) {
    logging::debug("vnc_engine::session", "session actor finished with an error",
                   {{"kind", session_core::error::name(outcome.error().kind)}});
  }
}

}  // namespace vnc_engine::session
