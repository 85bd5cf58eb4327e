// The sign-in prompt wait: the question goes out in the snapshot, the answer comes back as a
// command. Only SignInAnswer and Disconnect mean anything here; other commands are dropped.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/negotiate.hpp"

#include "logging/log.hpp"

#include <algorithm>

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

asio::awaitable<Result<SignInAnswer>> wait_for_sign_in(const SignInRequest& prompt, SignInState& sign_in,
                                                       SnapshotPublisher& publisher,
                                                       runtime::Channel<Command>& commands,
                                                       runtime::CancellationToken token) {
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

  std::optional<Result<SignInAnswer>> outcome;
  while (!outcome) {
    auto received = co_await runtime::race(token, commands.receive());
    if (!received || !*received) {
      outcome.emplace(std::unexpected(SessionError::cancelled()));
      break;
    }
    Command& command = **received;
    if (std::holds_alternative<command::Disconnect>(command)) {
      outcome.emplace(std::unexpected(SessionError::cancelled()));
    } else if (auto* answer = std::get_if<SignInAnswer>(&command); answer && offers(prompt.offered, answer->kind)) {
      sign_in.selected_credential_kind = answer->kind;
      outcome.emplace(std::move(*answer));
    }
  }

  snapshot.sign_in_prompt.reset();
  snapshot.phase = SessionPhase::Authenticating;
  publish_snapshot(publisher);
  logging::debug(kTarget, "sign-in prompt closed", {{"answered", outcome->has_value()}});
  co_return std::move(*outcome);
}

asio::awaitable<Result<SignInAnswer>> ask_apple_account(std::string message, SignInState& sign_in,
                                                        SnapshotPublisher& publisher,
                                                        runtime::Channel<Command>& commands,
                                                        runtime::CancellationToken token) {
  const SignInRequest prompt{{CredentialKind::AppleAccount}, std::move(message)};
  co_return co_await wait_for_sign_in(prompt, sign_in, publisher, commands, token);
}

}  // namespace vnc_engine::session::negotiate
