// The sign-in computations of a VNC session: the classic VNC challenge response and the Apple
// Diffie-Hellman credential message, plus the AES-128 block cipher both Apple sign-ins hand on.
#pragma once

#include "secure/secret.hpp"
#include "session_core/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace vnc_engine::auth {

inline constexpr std::size_t kAesBlockSize = 16;
using AesBlock = std::span<std::uint8_t, kAesBlockSize>;

// An AES-128 key with its encryption and decryption schedules; the schedules are wiped when the
// cipher is dropped or replaced. Uses the processor's AES instructions when it has them.
class Aes128Cipher {
 public:
  explicit Aes128Cipher(std::span<const std::uint8_t, kAesBlockSize> key);
  ~Aes128Cipher();
  Aes128Cipher(Aes128Cipher&& other) noexcept;
  Aes128Cipher& operator=(Aes128Cipher&& other) noexcept;
  Aes128Cipher(const Aes128Cipher&) = delete;
  Aes128Cipher& operator=(const Aes128Cipher&) = delete;

  // One block in place, no chaining.
  void encrypt_block(AesBlock block) const;
  void decrypt_block(AesBlock block) const;

  // An independent cipher with copies of both schedules, so that a holder of a shared cipher can
  // give another owner a key of its own; each copy is wiped when its owner drops it.
  Aes128Cipher duplicate() const;

 private:
  struct Schedules;
  explicit Aes128Cipher(std::unique_ptr<Schedules> schedules);
  std::unique_ptr<Schedules> schedules_;
};

Aes128Cipher aes128_cipher(std::span<const std::uint8_t, kAesBlockSize> key);

inline constexpr std::size_t kVncChallengeSize = 16;

// RFB VNC authentication: DES-ECB of both challenge halves under the first 8 password bytes,
// each bit-reversed. Never fails.
std::array<std::uint8_t, kVncChallengeSize> vnc_auth_response(std::span<const std::uint8_t, kVncChallengeSize> challenge,
                                                              std::span<const std::uint8_t> password);

inline constexpr std::size_t kAppleDhMinKeyLength = 64;
inline constexpr std::size_t kAppleDhMaxKeyLength = 512;
inline constexpr std::size_t kAppleDhCredentialBlock = 128;
inline constexpr std::size_t kAppleDhMaxFieldLength = 63;

// Borrowed from the negotiation for one call. The modulus length is the key length.
struct AppleDhChallenge {
  std::uint16_t generator = 0;
  std::span<const std::uint8_t> modulus;
  std::span<const std::uint8_t> server_public;
};

struct AppleDhResponse {
  // 128 encrypted credential bytes, then the client public value (key length bytes).
  secure::SecretBytes response;
  // Keyed with MD5 of the shared secret.
  Aes128Cipher cipher;
};

// Name and password are the UTF-8 bytes as given.
std::expected<AppleDhResponse, session_core::error::SessionError> apple_dh_response(const AppleDhChallenge& challenge,
                                                                                    std::string_view user_name,
                                                                                    std::string_view password);

// Protocol, "invalid Apple DH challenge: server public value is outside the valid range".
session_core::error::SessionError public_value_out_of_range();

}  // namespace vnc_engine::auth
