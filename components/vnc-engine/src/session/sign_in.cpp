// The exchange each security type asks for, and where its credentials come from: the answer of
// the security choice, the configuration, or a prompt of its own. Prompted credentials that led to
// a written exchange are kept in the configuration for the next attempt.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "logging/log.hpp"
#include "vnc_engine/auth.hpp"
#include "stages.hpp"

namespace vnc_engine::session::negotiate::detail {

namespace {

using session_core::CredentialKind;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;

constexpr std::string_view kAskAccount = "Velmarquin";
constexpr std::size_t kMaxAppleDhKeyLength = 512;

asio::awaitable<Result<SessionCipher>> sign_in_vnc(Handshake& h, std::optional<SignInAnswer> answer) {
  std::array<std::uint8_t, 16> challenge{};
  if (auto read = co_await read_exact_or_cancel(h.stream, challenge, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());

  std::optional<secure::SecretString> prompted;
  if (answer && answer->kind == CredentialKind::VncPassword && answer->password) {
    prompted = std::move(answer->password);
  } else if (!h.config.vnc_password && h.config.allow_sign_in_prompt) {
    SignInRequest prompt{{CredentialKind::VncPassword}, h.config.endpoint};
    auto asked = co_await wait_for_sign_in(h, prompt);
    if (!asked) co_return std::unexpected(std::move(asked.error()));
    if (asked->kind == CredentialKind::VncPassword && asked->password) prompted = std::move(asked->password);
  }
  answer.reset();
  const secure::SecretString* password = prompted ? &*prompted : (h.config.vnc_password ? &*h.config.vnc_password : nullptr);
  if (!password) {
    co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                           "server requires a classic VNC password", FailureReason::PasswordRequired));
  }
  const auto view = password->view();
  secure::SecretBytes response(
      auth::vnc_auth_response(challenge, std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size())));
  const auto wrote = co_await write_all_or_cancel(h.stream, response.span(), h.token, h.config.handshake_silence);
  response.clear();
  if (!wrote) co_return std::unexpected(wrote.error());
  if (prompted) h.config.vnc_password = std::move(prompted);
  co_return SessionCipher{};
}

asio::awaitable<Result<SessionCipher>> sign_in_apple_dh(Handshake& h, SecurityKind kind,
                                                                       std::optional<SignInAnswer> answer) {
  std::array<std::uint8_t, 4> head{};
  if (auto read = co_await read_exact_or_cancel(h.stream, head, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());
  const std::uint16_t generator = static_cast<std::uint16_t>((head[0] << 8) | head[1]);
  const std::size_t key_length = static_cast<std::size_t>((head[2] << 8) | head[3]);
  if (key_length > kMaxAppleDhKeyLength) {
    co_return std::unexpected(
        SessionError(SessionErrorKind::Protocol, "Apple DH key length exceeds the configured protocol limit"));
  }
  std::vector<std::uint8_t> values(2 * kMaxAppleDhKeyLength, 0);
  if (auto read = co_await read_exact_or_cancel(h.stream, std::span(values).first(2 * key_length), h.token, h.config.handshake_silence); !read) {
    co_return std::unexpected(read.error());
  }

  // An answer at hand: the choice stage's, or one this stage asked for.
  std::optional<SignInAnswer> account;
  if (kind == SecurityKind::AppleDiffieHellman) {
    if (answer && answer->kind == CredentialKind::AppleAccount) {
      account = std::move(answer);
    } else if ((!h.config.apple_user || !h.config.apple_password) && h.config.allow_sign_in_prompt) {
      auto asked = co_await ask_apple_account(h, h.config.endpoint);
      if (!asked) co_return std::unexpected(std::move(asked.error()));
      if (asked->kind == CredentialKind::AppleAccount) account = std::move(*asked);
    }
  }
  answer.reset();

  std::string_view user = kAskAccount;
  std::string_view password;
  if (kind == SecurityKind::AppleDiffieHellman) {
    if (account && account->user_name && account->password) {
      user = *account->user_name;
      password = account->password->view();
    } else if (!h.config.apple_user) {
      co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                             "server requires Apple DH credentials",
                                             FailureReason::NameAndPasswordRequired));
    } else if (!h.config.apple_password) {
      co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                             "server requires an Apple DH password", FailureReason::PasswordRequired));
    } else {
      account.reset();
      user = *h.config.apple_user;
      password = h.config.apple_password->view();
    }
  }
  const auto modulus = std::span<const std::uint8_t>(values).first(key_length);
  const auto server_public = std::span<const std::uint8_t>(values).subspan(key_length, key_length);
  auto outcome = auth::apple_dh_response({generator, modulus, server_public}, user, password);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  const auto wrote = co_await write_all_or_cancel(h.stream, outcome->response.span(), h.token, h.config.handshake_silence);
  outcome->response.clear();
  if (!wrote) co_return std::unexpected(wrote.error());
  if (account && account->user_name && account->password) {
    h.config.apple_user = std::move(account->user_name);
    h.config.apple_password = std::move(account->password);
  }
  co_return std::make_shared<const auth::Aes128Cipher>(std::move(outcome->cipher));
}

}  // namespace

bool is_apple_kind(SecurityKind kind) {
  return kind == SecurityKind::AppleDiffieHellman || kind == SecurityKind::AppleAskObserve ||
         kind == SecurityKind::AppleAskControl || kind == SecurityKind::AppleSrp;
}

SessionError from_protocol(const rfb_protocol::ProtocolError& error) {
  return SessionError(SessionErrorKind::Decode, rfb_protocol::to_string(error));
}

asio::awaitable<Result<SessionCipher>> sign_in(Handshake& h, SecurityKind kind,
                                                              std::optional<SignInAnswer> answer) {
  switch (kind) {
    case SecurityKind::None:
      co_return SessionCipher{};
    case SecurityKind::ClassicVncAuthentication:
      co_return co_await sign_in_vnc(h, std::move(answer));
    case SecurityKind::AppleDiffieHellman:
    case SecurityKind::AppleAskObserve:
    case SecurityKind::AppleAskControl:
      co_return co_await sign_in_apple_dh(h, kind, std::move(answer));
    case SecurityKind::AppleSrp:
      co_return co_await sign_in_apple_srp(h, std::move(answer));
    default:
      co_return std::unexpected(SessionError(SessionErrorKind::UnsupportedSecurity,
                                             "server selected an unsupported RFB 3.3 security type",
                                             FailureReason::SecurityTypeUnsupported));
  }
}

}  // namespace vnc_engine::session::negotiate::detail
