// Client-side pieces of the Apple encrypted record layer: the key of encrypted input events and
// the encryptor that seals outgoing bytes into records once the host has rekeyed.
#pragma once

#include "secure/secret.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/auth.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

namespace vnc_engine::apple_record {

inline constexpr std::size_t kMaxRecordPayload = 32768;
// The largest record with its length field.
inline constexpr std::size_t kRecordOutputSize = 32802;
inline constexpr std::size_t kDigestSize = 20;

// Encrypts single 16-byte blocks of encrypted input events.
class InputCipher {
 public:
  explicit InputCipher(auth::Aes128Cipher cipher) : cipher_(std::move(cipher)) {}
  explicit InputCipher(std::span<const std::uint8_t, auth::kAesBlockSize> key) : cipher_(key) {}

  void encrypt_block(auth::AesBlock block) const { cipher_.encrypt_block(block); }

 private:
  auth::Aes128Cipher cipher_;
};

// Client to host: AES-128-CBC records with a SHA-1 digest over the sequence number and plaintext.
class RecordEncryptor {
 public:
  RecordEncryptor(std::span<const std::uint8_t, auth::kAesBlockSize> key,
                  std::span<const std::uint8_t, auth::kAesBlockSize> chain);

  // Seals `payload` (at most 32,768 bytes) as one record at the start of the output buffer and
  // returns its length, length field included.
  std::expected<std::size_t, session_core::error::SessionError> seal(std::span<const std::uint8_t> payload);

  std::span<const std::uint8_t> output() const { return output_.span(); }
  std::uint32_t sequence() const { return sequence_; }

 private:
  auth::Aes128Cipher key_;
  secure::SecretBytes chain_;
  std::uint32_t sequence_ = 0;
  // Holds plaintext while a record is sealed.
  secure::SecretBytes output_;
};

std::array<std::uint8_t, kDigestSize> record_digest(std::uint32_t sequence, std::span<const std::uint8_t> bytes);

}  // namespace vnc_engine::apple_record
