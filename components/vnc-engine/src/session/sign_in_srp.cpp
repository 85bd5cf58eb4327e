// The Apple SRP sign-in: hello, the host's RSA key, the account name under it, the challenge,
// the client's evidence and the host's proof. The password derivation and the group's prime test
// run on the blocking pool and stop within one slice when the session is cancelled.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "logging/log.hpp"
#include "rfb_protocol/apple_srp.hpp"
#include "rfb_protocol/utf8.hpp"
#include "stages.hpp"
#include "vnc_engine/apple_srp.hpp"

namespace vnc_engine::session::negotiate::detail {

namespace {

using session_core::CredentialKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
namespace wire = rfb_protocol::apple_srp;

constexpr std::size_t kSrpBufferSize = 8192;
constexpr std::uint8_t kSrpSecurityType = 33;

// One host message into `buffer` (zero-filled, kSrpBufferSize bytes); its fields borrow from it.
asio::awaitable<Result<wire::ServerMessage>> read_srp_message(Handshake& h, std::vector<std::uint8_t>& buffer) {
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  const auto head = std::span(buffer).first(4);
  if (auto read = co_await read_exact_or_cancel(h.stream, head, h.token, h.config.handshake_silence); !read) {
    co_return std::unexpected(read.error());
  }
  const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  if (length + 4 > buffer.size() || length > h.config.limits.max_srp_message_bytes) {
    co_return std::unexpected(
        SessionError(SessionErrorKind::Protocol, "Apple SRP message exceeds the configured protocol limit"));
  }
  const auto body = std::span(buffer).subspan(4, static_cast<std::size_t>(length));
  if (auto read = co_await read_exact_or_cancel(h.stream, body, h.token, h.config.handshake_silence); !read) {
    co_return std::unexpected(read.error());
  }
  auto parsed = wire::parse_message(std::span(buffer).first(static_cast<std::size_t>(length) + 4),
                                    h.config.limits.max_srp_message_bytes);
  if (!parsed) co_return std::unexpected(from_protocol(parsed.error()));
  if (std::holds_alternative<wire::Rejected>(parsed->message)) {
    co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                           "the server rejected the account or password",
                                           FailureReason::WrongCredentials));
  }
  co_return std::move(parsed->message);
}

// The challenge's fields, owned, so that the pool job never points into the handshake's buffer.
struct OwnedChallenge {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> generator;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> server_public;
  std::uint64_t iterations = 0;

  explicit OwnedChallenge(const wire::Challenge& c)
      : modulus(c.modulus.begin(), c.modulus.end()),
        generator(c.generator.begin(), c.generator.end()),
        salt(c.salt.begin(), c.salt.end()),
        server_public(c.server_public.begin(), c.server_public.end()),
        iterations(c.iterations) {}
  wire::Challenge view() const { return {modulus, generator, salt, server_public, iterations, {}}; }
};

// client_exchange on the pool, stopped through the session's token.
asio::awaitable<Result<apple_srp::SrpClientOutput>> exchange_on_pool(Handshake& h, const wire::Challenge& challenge,
                                                                     std::string_view password) {
  auto control = std::make_shared<apple_srp::WorkControl>();
  const auto callback = h.token.on_cancel([control] { control->stop.store(true); });
  auto job = [control, owned = OwnedChallenge(challenge),
              secret = secure::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(password.data()),
                                                     password.size()))]() {
    return apple_srp::client_exchange(owned.view(), secret.span(), *control);
  };
  auto result = co_await runtime::spawn_blocking(h.pool, std::move(job));
  h.token.remove_callback(callback);
  if (h.token.is_cancelled()) co_return std::unexpected(SessionError::cancelled());
  co_return result;
}

struct Account {
  std::string user;
  secure::SecretString password;
  bool prompted = false;
};

asio::awaitable<Result<Account>> srp_account(Handshake& h, std::optional<SignInAnswer> answer) {
  std::optional<SignInAnswer> given;
  if (answer && answer->kind == CredentialKind::AppleAccount) {
    given = std::move(answer);
  } else if ((!h.config.apple_user || !h.config.apple_password) && h.config.allow_sign_in_prompt) {
    auto asked = co_await ask_apple_account(h, h.config.endpoint);
    if (!asked) co_return std::unexpected(std::move(asked.error()));
    given = std::move(*asked);
  }
  if (given && given->kind == CredentialKind::AppleAccount && given->user_name && given->password) {
    co_return Account{std::move(*given->user_name), std::move(*given->password), true};
  }
  if (!h.config.apple_user) {
    co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                           "server requires Apple account credentials",
                                           FailureReason::NameAndPasswordRequired));
  }
  if (!rfb_protocol::utf8::is_valid(*h.config.apple_user)) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "Apple account name is not valid UTF-8"));
  }
  if (!h.config.apple_password || !rfb_protocol::utf8::is_valid(h.config.apple_password->view())) {
    co_return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                           "server requires an Apple account password",
                                           FailureReason::PasswordRequired));
  }
  co_return Account{*h.config.apple_user, *h.config.apple_password, false};
}

}  // namespace

asio::awaitable<Result<SessionCipher>> sign_in_apple_srp(Handshake& h, std::optional<SignInAnswer> answer) {
  std::array<std::uint8_t, 1 + wire::kHelloSize> hello{kSrpSecurityType};
  const auto hello_bytes = wire::hello_message();
  std::copy(hello_bytes.begin(), hello_bytes.end(), hello.begin() + 1);
  if (auto wrote = co_await write_all_or_cancel(h.stream, hello, h.token, h.config.handshake_silence); !wrote) {
    co_return std::unexpected(wrote.error());
  }

  std::vector<std::uint8_t> buffer(kSrpBufferSize, 0);
  auto key_message = co_await read_srp_message(h, buffer);
  if (!key_message) co_return std::unexpected(std::move(key_message.error()));
  const auto* key_bytes = std::get_if<wire::PublicKey>(&*key_message);
  if (!key_bytes) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol,
                                           "server answered the Apple SRP hello with something other than its public key"));
  }
  auto key = apple_srp::RsaPublicKey::from_der(key_bytes->key);
  if (!key) co_return std::unexpected(std::move(key.error()));

  auto account = co_await srp_account(h, std::move(answer));
  answer.reset();
  if (!account) co_return std::unexpected(std::move(account.error()));
  const auto name = std::span(reinterpret_cast<const std::uint8_t*>(account->user.data()), account->user.size());
  auto ciphertext = apple_srp::encrypt_identity(*key, name);
  if (!ciphertext) co_return std::unexpected(std::move(ciphertext.error()));
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  auto identity_length = wire::put_identity_ciphertext(*ciphertext, buffer);
  if (!identity_length) co_return std::unexpected(from_protocol(identity_length.error()));
  if (auto wrote = co_await write_all_or_cancel(h.stream, std::span(buffer).first(*identity_length), h.token,
                                                h.config.handshake_silence);
      !wrote) {
    co_return std::unexpected(wrote.error());
  }

  auto challenge_message = co_await read_srp_message(h, buffer);
  if (!challenge_message) co_return std::unexpected(std::move(challenge_message.error()));
  const auto* challenge = std::get_if<wire::Challenge>(&*challenge_message);
  if (!challenge) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol,
                                           "server answered the Apple SRP identity with something other than a challenge"));
  }
  auto output = co_await exchange_on_pool(h, *challenge, account->password.view());
  if (!output) co_return std::unexpected(std::move(output.error()));
  // The options text borrows from the buffer the evidence is laid out in.
  const std::string options(challenge->options);
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  auto evidence_length =
      wire::client_buffer({output->public_value, output->evidence.span(), options, output->iv.span()}, buffer);
  if (!evidence_length) co_return std::unexpected(from_protocol(evidence_length.error()));
  const auto wrote = co_await write_all_or_cancel(h.stream, std::span(buffer).first(*evidence_length), h.token,
                                                  h.config.handshake_silence);
  secure::wipe(buffer.data(), buffer.size());
  if (!wrote) co_return std::unexpected(wrote.error());

  auto proof_message = co_await read_srp_message(h, buffer);
  if (!proof_message) co_return std::unexpected(std::move(proof_message.error()));
  const auto* proof = std::get_if<wire::ServerProof>(&*proof_message);
  if (!proof) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol,
                                           "server answered the Apple SRP evidence with something other than its own"));
  }
  if (auto verified = output->verify_server_proof(proof->proof); !verified) {
    co_return std::unexpected(std::move(verified.error()));
  }
  if (account->prompted) {
    h.config.apple_user = std::move(account->user);
    h.config.apple_password = std::move(account->password);
  }
  auto wrapping = apple_srp::wrapping_key(*output);
  auto cipher = std::make_shared<const auth::Aes128Cipher>(
      auth::aes128_cipher(std::span<const std::uint8_t, auth::kAesBlockSize>(wrapping.data(), auth::kAesBlockSize)));
  co_return cipher;
}

}  // namespace vnc_engine::session::negotiate::detail
