// The computations of the Apple SRP sign-in: the host's RSA key, the account name encrypted under
// it, the SRP-6a values of the client and the check of the host's proof, and the 16-byte key the
// encrypted record layer is wrapped with. The slow parts (the password derivation and the prime
// test of an unknown group) run in slices and stop early when asked to.
#pragma once

#include "rfb_protocol/apple_srp.hpp"
#include "secure/secret.hpp"
#include "session_core/error.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vnc_engine::apple_srp {

using Bytes = std::span<const std::uint8_t>;
template <class T>
using Result = std::expected<T, session_core::error::SessionError>;

// Integers from the host are at most this wide.
inline constexpr std::size_t kMaxIntegerBytes = 512;
inline constexpr std::uint64_t kMaxIterations = 10'000'000;
// Above this the sign-in takes seconds of one core, worth a line in the log.
inline constexpr std::uint64_t kSlowIterations = 1'000'000;
// PBKDF2 iterations between two looks at the stop flag.
inline constexpr std::uint64_t kIterationsPerSlice = 10'000;
inline constexpr std::size_t kEvidenceSize = 64;
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kWrappingKeySize = 16;

// Shared between the thread doing the work and the one that may stop it.
struct WorkControl {
  std::atomic<bool> stop{false};
  // Derivation slices run so far; lets a test see the work end.
  std::atomic<std::uint64_t> slices{0};
};

struct DerElement {
  Bytes content;
  Bytes rest;
};

// One element with tag `tag` from the start of `bytes`.
Result<DerElement> read_der(Bytes bytes, std::uint8_t tag);
// The same, with nothing allowed after the element.
Result<Bytes> read_der_exact(Bytes bytes, std::uint8_t tag);

struct RsaPublicKey {
  std::vector<std::uint8_t> modulus;   // without leading zero bytes
  std::vector<std::uint8_t> exponent;  // without leading zero bytes
  std::size_t modulus_length = 0;

  static Result<RsaPublicKey> from_der(Bytes der);
};

// The ciphertext (modulus_length bytes) of the account name and a fresh nonce.
Result<std::vector<std::uint8_t>> encrypt_identity(const RsaPublicKey& key, Bytes account_name);

// x: 64 bytes. Runs the PBKDF2 in slices; ends with the cancelled error once `control.stop` is set.
Result<secure::SecretBytes> derive_password_secret(Bytes password, Bytes salt, std::uint64_t iterations,
                                                   WorkControl& control);

// PBKDF2 with HMAC-SHA-512 sliced as above; false when stopped. Public for the benchmark.
bool sliced_pbkdf2_sha512(Bytes password, Bytes salt, std::uint64_t iterations, std::span<std::uint8_t> out,
                          WorkControl& control);

struct SrpClientOutput {
  std::vector<std::uint8_t> public_value;  // A without leading zero bytes
  std::vector<std::uint8_t> padded_public;
  secure::SecretBytes evidence;     // M1
  secure::SecretBytes iv;           // sent with the evidence
  secure::SecretBytes session_key;  // K

  // The host's proof M2, compared in constant time.
  Result<void> verify_server_proof(Bytes proof) const;
};

Result<SrpClientOutput> client_exchange(const rfb_protocol::apple_srp::Challenge& challenge, Bytes password,
                                        WorkControl& control);

// The first 16 bytes of SHA-256(K).
secure::SecretBytes wrapping_key(const SrpClientOutput& output);

// Kind Protocol, "invalid Apple SRP exchange: <detail>".
session_core::error::SessionError invalid_exchange(std::string_view detail);
// Kind AuthenticationRejected, "OS random source failed while creating the <what>".
session_core::error::SessionError random_source_failed(std::string_view what);

}  // namespace vnc_engine::apple_srp
