// The wire layer of the Apple SRP sign-in: the client's hello, identity and evidence messages and
// the parse of one server message. Only bytes are laid out and checked here; the arithmetic and
// the order of the exchange belong to the engine. Parsed fields borrow from the received bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "rfb_protocol/protocol_error.hpp"

namespace rfb_protocol::apple_srp {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kHelloSize = 14;
inline constexpr std::size_t kIdentityCiphertextSize = 256;
inline constexpr std::size_t kIdentityMessageSize = 654;
// Zero bytes that close both the identity and the evidence message.
inline constexpr std::size_t kTrailerSize = 384;

struct PublicKey {
  Bytes key;
};
struct Challenge {
  Bytes modulus;
  Bytes generator;
  Bytes salt;
  Bytes server_public;
  std::uint64_t iterations = 0;
  std::string_view options;
};
struct ServerProof {
  Bytes proof;
  Bytes extra;
  std::string_view options;
  std::uint32_t value = 0;
};
// A step message without a block: the host refused the account or password.
struct Rejected {};

using ServerMessage = std::variant<PublicKey, Challenge, ServerProof, Rejected>;

struct ParsedMessage {
  ServerMessage message;
  std::size_t used = 0;  // L + 4
};

struct EvidenceFields {
  Bytes client_public;
  Bytes evidence;
  std::string_view options;
  Bytes iv;
};

std::array<std::uint8_t, kHelloSize> hello_message();

// Writes the 654-byte identity message at the start of `out`.
std::expected<std::size_t, ProtocolError> put_identity_ciphertext(Bytes ciphertext, std::span<std::uint8_t> out);

// Writes the evidence message (payload length + 402 bytes) at the start of `out`.
std::expected<std::size_t, ProtocolError> client_buffer(const EvidenceFields& fields, std::span<std::uint8_t> out);

// One server message from the start of `bytes`; `max_message` bounds its declared length.
std::expected<ParsedMessage, ProtocolError> parse_message(Bytes bytes, std::uint64_t max_message);

}  // namespace rfb_protocol::apple_srp
