// The RFB handshake of one connection: version exchange, choice of the security type, the
// sign-in it asks for, the security result, ClientInit and ServerInit with Apple's additions,
// the console-session choice and the first client messages. Every wait races the session's
// cancellation token; a wait for the host also ends the attempt once the host has been silent
// for the configured time, while a wait for the user's answer has no limit.
#pragma once

#include "rfb_protocol/types.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/channel.hpp"
#include "secure/secret.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"
#include "vnc_engine/auth.hpp"
#include "vnc_engine/session/command.hpp"
#include "vnc_engine/session/config.hpp"
#include "vnc_engine/session/snapshot.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vnc_engine::session {

// Kept by the actor across connection attempts.
struct SignInState {
  std::vector<session_core::CredentialKind> offered_credential_kinds;
  std::optional<session_core::CredentialKind> selected_credential_kind;
  std::optional<session_core::CredentialKind> remembered_sign_in_choice;
};

}  // namespace vnc_engine::session

namespace vnc_engine::session::negotiate {

using session_core::error::SessionError;
using Stream = asio::ip::tcp::socket;

template <class T>
using Result = std::expected<T, SessionError>;

// The AES-128 cipher the Apple sign-ins agree on. Shared because it may serve as the input cipher
// too; its schedules are wiped when the last holder lets go.
using SessionCipher = std::shared_ptr<const auth::Aes128Cipher>;

struct SecurityCandidate {
  session_core::CredentialKind credential;
  session_core::SecurityKind security;

  friend bool operator==(const SecurityCandidate&, const SecurityCandidate&) = default;
};

struct ServerInitInfo {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  rfb_protocol::types::PixelFormat pixel_format;
  std::string name;
  std::optional<rfb_protocol::types::AppleServerInitPrefix> apple_prefix;
};

struct NegotiatedSession {
  SessionCipher cipher;        // null when the sign-in made none
  SessionCipher input_cipher;  // null unless the session cipher doubles as the input cipher
  ServerInitInfo server_init;
  session_core::SecurityKind security = session_core::SecurityKind::None;
};

// What a sign-in prompt shows: the kinds to choose from and a text.
struct SignInRequest {
  std::vector<session_core::CredentialKind> offered;
  std::string message;
};

// One bound on the whole handshake up to ServerInit: a host that drips its bytes, each in time for
// the per-read silence, still ends the attempt. Time spent waiting for a person (the sign-in card,
// or the person at the host asked for permission) is not counted. Its token is the handshake's:
// it fires with the session's, or when the bound runs out.
class HandshakeBound {
 public:
  HandshakeBound(asio::any_io_executor executor, const runtime::CancellationToken& session,
                 std::chrono::milliseconds limit);
  HandshakeBound(const HandshakeBound&) = delete;
  HandshakeBound& operator=(const HandshakeBound&) = delete;
  ~HandshakeBound();

  const runtime::CancellationToken& token() const { return token_; }
  std::chrono::milliseconds limit() const { return limit_; }
  // Stops and restarts the count around a wait for a person; finish() stops it for good.
  void pause();
  void resume();
  void finish();
  // The bound ran out (and fired the token) before finish().
  bool expired() const;

 private:
  void arm();

  runtime::CancellationToken token_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::duration left_;
  std::chrono::steady_clock::time_point since_;
  asio::steady_timer timer_;
  std::shared_ptr<std::atomic<bool>> expired_;
  bool running_ = false;
  bool finished_ = false;
};

// The error of a handshake that the host did not complete within `limit`.
SessionError handshake_bound_error(std::chrono::milliseconds limit);

// The parties of one handshake; all are lent by the actor for its duration.
struct Handshake {
  Stream& stream;
  SessionConfig& config;
  SignInState& sign_in;
  runtime::CancellationToken token;
  SnapshotPublisher& publisher;
  runtime::Channel<Command>& commands;
  // Where the slow sign-in arithmetic runs, off the runtime's workers.
  runtime::BlockingPool& pool;
  HandshakeBound* bound = nullptr;
};

// ---- cancellable I/O ----------------------------------------------------------------------

// Each operation ends with the cancelled error when the token fires, and with a Connect error
// (reason TimedOut) when it has not completed within `silence`.
asio::awaitable<Result<void>> read_exact_or_cancel(Stream& stream, std::span<std::uint8_t> buffer,
                                                   runtime::CancellationToken token, std::chrono::milliseconds silence);
asio::awaitable<Result<void>> write_all_or_cancel(Stream& stream, std::span<const std::uint8_t> bytes,
                                                  runtime::CancellationToken token, std::chrono::milliseconds silence);
asio::awaitable<Result<std::uint32_t>> read_u32_or_cancel(Stream& stream, runtime::CancellationToken token,
                                                          std::chrono::milliseconds silence);
// A u32 length, then that many UTF-8 bytes; the length is checked before anything is read.
asio::awaitable<Result<std::string>> read_server_reason(Stream& stream, runtime::CancellationToken token,
                                                        std::chrono::milliseconds silence, std::uint32_t limit);
// The error of a host that stayed silent for `silence`.
SessionError handshake_silence_error(std::chrono::milliseconds silence);

// ---- decisions ----------------------------------------------------------------------------

// The version this client speaks to `server`, or the protocol error for an unsupported one.
std::expected<rfb_protocol::types::RfbVersion, rfb_protocol::ProtocolError> negotiated_version(
    rfb_protocol::types::RfbVersion server);
// The security type byte of a kind; nothing for the kinds RFB never chooses.
std::optional<std::uint8_t> security_type_number(session_core::SecurityKind kind);
// The server-chosen type of RFB 3.3 checked against the configuration (type 0 is handled by the
// caller, which must read the reason first).
Result<session_core::SecurityKind> security_for_3_3(std::uint32_t type, const SessionConfig& config);
std::vector<SecurityCandidate> security_candidates(std::span<const std::uint8_t> offered, const SessionConfig& config);
// The error of a failed security result; `reason` is the server's text when one was sent.
SessionError security_result_error(std::uint32_t result, session_core::SecurityKind kind,
                                   const std::optional<std::string>& reason);

// Pseudo-encodings follow the preset (Apple) or the profile's list.
std::vector<std::int32_t> encoding_list(const SessionConfig& config, bool apple);
std::vector<std::uint8_t> apple_hello_features(const SessionConfig& config);
// The session cipher again when it doubles as the input cipher: not for Apple SRP, and only when
// the Apple prefix lists message 16; null otherwise.
SessionCipher input_cipher_for(session_core::SecurityKind security, const ServerInitInfo& info,
                                              const SessionCipher& cipher);
// gethostname(2), cleaned for the console-session request.
std::string local_host_name();
// The cleaning of a raw host name: "Velmarquin" when it is not UTF-8 or nothing is left.
std::string clean_host_name(std::string_view raw);

// Checks the 24-byte ServerInit header against the limits; the width, height and name length.
struct ServerInitHeader {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  rfb_protocol::types::PixelFormat pixel_format;
  std::uint32_t name_length = 0;
};
Result<ServerInitHeader> parse_server_init_header(std::span<const std::uint8_t, 24> bytes, const SessionLimits& limits);

// ---- the stages ---------------------------------------------------------------------------

// The whole handshake; the only entry point the actor calls. The record is taken by reference:
// GCC 12 destroys a braced temporary twice when it is handed to a coroutine by value. A temporary
// lives until the end of the full expression that awaits the result, so both forms are safe.
asio::awaitable<Result<NegotiatedSession>> negotiate(Handshake& handshake);
inline asio::awaitable<Result<NegotiatedSession>> negotiate(Handshake&& handshake) { return negotiate(handshake); }

// Asks the user through the snapshot's sign-in prompt and waits for a SignInAnswer of an
// offered kind, a Disconnect, a closed channel or the token.
asio::awaitable<Result<SignInAnswer>> wait_for_sign_in(const SignInRequest& prompt, SignInState& sign_in,
                                                       SnapshotPublisher& publisher,
                                                       runtime::Channel<Command>& commands,
                                                       runtime::CancellationToken token);
asio::awaitable<Result<SignInAnswer>> ask_apple_account(std::string message, SignInState& sign_in,
                                                        SnapshotPublisher& publisher,
                                                        runtime::Channel<Command>& commands,
                                                        runtime::CancellationToken token);
// The same waits inside a handshake: the bound is paused while the card waits, and a host that
// closes the connection meanwhile ends the wait with that error.
asio::awaitable<Result<SignInAnswer>> wait_for_sign_in(Handshake& handshake, const SignInRequest& prompt);
asio::awaitable<Result<SignInAnswer>> ask_apple_account(Handshake& handshake, std::string message);

// Stores the phase and the console prompt (dropping the previous one) and publishes.
void publish_choice_prompt(SnapshotPublisher& publisher, session_core::SessionPhase phase,
                           std::optional<session_core::SessionChoicePrompt> prompt);

}  // namespace vnc_engine::session::negotiate
