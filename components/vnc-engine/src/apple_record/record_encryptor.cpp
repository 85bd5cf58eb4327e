/*
 * Seals payloads into length-prefixed AES-CBC records. Each record body holds a big-endian payload
 * length, the payload, random padding and a SHA-1 digest that also covers a running sequence
 * number, and it is encrypted in place in output_. The chain block and the sequence number carry
 * over from one record to the next, so records have to be opened in the order they were sealed.
 */
#include "vnc_engine/apple_record.hpp"

#include "logging/log.hpp"
#include "secure/random.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vnc_engine::apple_record {

using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

// The sequence number is hashed as four big-endian bytes ahead of the data, so equal bytes at
// another position in the stream give another digest.
std::array<std::uint8_t, kDigestSize> record_digest(std::uint32_t sequence, std::span<const std::uint8_t> bytes) {
  const std::array<std::uint8_t, 4> seq{static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
                                        static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
  std::array<std::uint8_t, kDigestSize> digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int length = 0;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, seq.data(), seq.size()) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != kDigestSize) {
    EVP_MD_CTX_free(ctx);
    logging::panic("SHA-1 is unavailable in the crypto library");
  }
  EVP_MD_CTX_free(ctx);
  return digest;
}

RecordEncryptor::RecordEncryptor(std::span<const std::uint8_t, auth::kAesBlockSize> key,
                                 std::span<const std::uint8_t, auth::kAesBlockSize> chain)
    : key_(key), chain_(chain), output_(kRecordOutputSize) {}

std::expected<std::size_t, SessionError> RecordEncryptor::seal(std::span<const std::uint8_t> payload) {
  const std::size_t p = payload.size();
  if (p > kMaxRecordPayload) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol, "payload is too large for one encrypted record"));
  }
  // Rounds length field (2), payload and digest (20) up to whole AES blocks: p = 10 gives 32 with
  // no padding, p = 11 gives 48 with 15 bytes of padding.
  const std::size_t l = (p + 22 + 15) / 16 * 16;
  if (output_.size() < l + 2) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol, "buffer is too small for the encrypted record"));
  }
  std::uint8_t* out = output_.data();
  out[0] = static_cast<std::uint8_t>(l >> 8);
  out[1] = static_cast<std::uint8_t>(l);
  std::uint8_t* plain = out + 2;
  plain[0] = static_cast<std::uint8_t>(p >> 8);
  plain[1] = static_cast<std::uint8_t>(p);
  std::copy(payload.begin(), payload.end(), plain + 2);
  const std::size_t padding = l - 22 - p;
  // A failure here returns before sequence_ and chain_ change, so the record counts as never
  // sealed.
  if (padding > 0 && !secure::random_bytes(std::span<std::uint8_t>(plain + 2 + p, padding))) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol, "OS random source failed while padding a record"));
  }
  // Covers the inner length, payload and padding, but not the two-byte outer length.
  const auto digest = record_digest(sequence_, std::span<const std::uint8_t>(plain, l - kDigestSize));
  std::copy(digest.begin(), digest.end(), plain + l - kDigestSize);
  ++sequence_;
  // CBC done by hand: each block is XORed with the previous ciphertext block, and the last one
  // stays in chain_ for the next record. The outer length in out[0..1] stays in the clear.
  for (std::size_t at = 0; at < l; at += auth::kAesBlockSize) {
    auth::AesBlock block(plain + at, auth::kAesBlockSize);
    for (std::size_t i = 0; i < auth::kAesBlockSize; ++i) block[i] ^= chain_[i];
    key_.encrypt_block(block);
    std::copy(block.begin(), block.end(), chain_.data());
  }
  return l + 2;
}

}  // namespace vnc_engine::apple_record
