// The sign-in prompt wait: the question goes out in the snapshot, the answer comes back as a
// command. Only SignInAnswer and Disconnect mean anything here; other commands are dropped. Inside
// a handshake the host's closing of the connection ends the wait too.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/negotiate.hpp"

#include "logging/log.hpp"

#include "runtime/wait.hpp"

#include <algorithm>
#include <array>

namespace vnc_engine::session::negotiate {

namespace {

using session_core::CredentialKind;
using session_core::SessionPhase;
using session_core::error::SessionErrorKind;

constexpr std::string_view kTarget = "vnc_engine::session::negotiate";

std::string kinds_text(const std::vector<CredentialKind>& kinds) {
  std::string text = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) text += ", ";
    text += session_core::name(kinds[i]);
  }
  return text + "]";
}

bool offers(const std::vector<CredentialKind>& offered, CredentialKind kind) {
  return std::find(offered.begin(), offered.end(), kind) != offered.end();
}

}  // namespace

namespace {

// What one command means to the wait: nothing (it is dropped), or its outcome.
std::optional<Result<SignInAnswer>> outcome_of(Command& command, const SignInRequest& prompt, SignInState& sign_in) {
  if (std::holds_alternative<command::Disconnect>(command)) return std::unexpected(SessionError::cancelled());
  if (auto* answer = std::get_if<SignInAnswer>(&command); answer && offers(prompt.offered, answer->kind)) {
    sign_in.selected_credential_kind = answer->kind;
    return std::move(*answer);
  }
  return std::nullopt;
}

// The host's end of the connection, once the socket turned readable: its error when it closed
// or failed; nothing when it sent bytes, which stay for the handshake's next read.
std::optional<SessionError> host_end(Stream& host) {
  std::array<std::uint8_t, 1> byte{};
  std::error_code error;
  host.non_blocking(true, error);
  const std::size_t count = host.receive(asio::buffer(byte), Stream::message_peek, error);
  std::error_code ignored;
  host.non_blocking(false, ignored);
  if (error == asio::error::would_block) return std::nullopt;
  if (error) return SessionError::from_io(SessionErrorKind::Connect, error);
  if (count == 0) return SessionError::from_io(SessionErrorKind::Connect, asio::error::eof);
  return std::nullopt;
}

// The answer, a Disconnect, a closed channel or the token; with `host`, also the host closing the
// connection. A host that sends bytes instead is watched no further: they wait for the next read.
asio::awaitable<Result<SignInAnswer>> wait_for_answer(const SignInRequest& prompt, SignInState& sign_in,
                                                      runtime::Channel<Command>& commands,
                                                      const runtime::CancellationToken& token, Stream* host) {
  const auto here = co_await asio::this_coro::executor;
  for (;;) {
    if (!host) {
      auto received = co_await runtime::race(token, commands.receive());
      if (!received || !*received) co_return std::unexpected(SessionError::cancelled());
      if (auto outcome = outcome_of(**received, prompt, sign_in)) co_return std::move(*outcome);
      continue;
    }
    // A named array: GCC 12 mishandles braced temporaries passed to a coroutine.
    std::array<runtime::Wait, 3> waits{
        runtime::Wait([&](runtime::WaitHandler h) { token.async_wait_cancelled(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { commands.async_wait_ready(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { host->async_wait(Stream::wait_read, std::move(h)); })};
    const auto happened = co_await runtime::first_of(here, std::move(waits));
    if (happened[0] || token.is_cancelled()) co_return std::unexpected(SessionError::cancelled());
    if (happened[2]) {
      if (auto ended = host_end(*host)) {
        logging::info(kTarget, "the host closed the connection during the sign-in prompt");
        co_return std::unexpected(std::move(*ended));
      }
      host = nullptr;
    }
    while (auto command = commands.try_receive()) {
      if (auto outcome = outcome_of(*command, prompt, sign_in)) co_return std::move(*outcome);
    }
    if (commands.is_closed()) co_return std::unexpected(SessionError::cancelled());
  }
}

asio::awaitable<Result<SignInAnswer>> run_prompt(const SignInRequest& prompt, SignInState& sign_in,
                                                 SnapshotPublisher& publisher, runtime::Channel<Command>& commands,
                                                 const runtime::CancellationToken& token, Stream* host) {
  if (prompt.offered.empty()) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "a sign-in prompt with nothing to offer"));
  }
  const CredentialKind preselected =
      sign_in.selected_credential_kind && offers(prompt.offered, *sign_in.selected_credential_kind)
          ? *sign_in.selected_credential_kind
          : prompt.offered.front();
  sign_in.selected_credential_kind = preselected;
  sign_in.offered_credential_kinds = prompt.offered;

  auto& snapshot = publisher.snapshot();
  snapshot.phase = SessionPhase::AwaitingCredentials;
  std::optional<session_core::error::SessionError> rejection = std::move(snapshot.last_error);
  snapshot.last_error.reset();
  logging::info(kTarget, "waiting for sign-in",
                {{"kind", session_core::name(preselected)},
                 {"offered", kinds_text(prompt.offered)},
                 {"after_rejection", rejection.has_value()}});
  session_core::SignInPrompt shown;
  shown.offered = prompt.offered;
  shown.message = prompt.message;
  if (rejection) shown.rejection = rejection->message;
  shown.preselected = preselected;
  snapshot.sign_in_prompt = std::move(shown);
  publish_snapshot(publisher);

  auto outcome = co_await wait_for_answer(prompt, sign_in, commands, token, host);

  snapshot.sign_in_prompt.reset();
  snapshot.phase = SessionPhase::Authenticating;
  publish_snapshot(publisher);
  logging::debug(kTarget, "sign-in prompt closed", {{"answered", outcome.has_value()}});
  co_return outcome;
}

}  // namespace

asio::awaitable<Result<SignInAnswer>> wait_for_sign_in(const SignInRequest& prompt, SignInState& sign_in,
                                                       SnapshotPublisher& publisher,
                                                       runtime::Channel<Command>& commands,
                                                       runtime::CancellationToken token) {
  co_return co_await run_prompt(prompt, sign_in, publisher, commands, token, nullptr);
}

asio::awaitable<Result<SignInAnswer>> ask_apple_account(std::string message, SignInState& sign_in,
                                                        SnapshotPublisher& publisher,
                                                        runtime::Channel<Command>& commands,
                                                        runtime::CancellationToken token) {
  const SignInRequest prompt{{CredentialKind::AppleAccount}, std::move(message)};
  co_return co_await wait_for_sign_in(prompt, sign_in, publisher, commands, token);
}

asio::awaitable<Result<SignInAnswer>> wait_for_sign_in(Handshake& h, const SignInRequest& prompt) {
  if (h.bound) h.bound->pause();
  auto outcome = co_await run_prompt(prompt, h.sign_in, h.publisher, h.commands, h.token, &h.stream);
  if (h.bound) h.bound->resume();
  co_return outcome;
}

asio::awaitable<Result<SignInAnswer>> ask_apple_account(Handshake& h, std::string message) {
  const SignInRequest prompt{{CredentialKind::AppleAccount}, std::move(message)};
  co_return co_await wait_for_sign_in(h, prompt);
}

}  // namespace vnc_engine::session::negotiate
