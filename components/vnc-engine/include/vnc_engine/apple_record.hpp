// The Apple encrypted record layer: the wrapping key of the sign-in, the key of encrypted input
// events, the encryptor that seals outgoing bytes into records once the host has rekeyed, and
// the decryptor that opens the host's records into the receive buffer.
#pragma once

#include "secure/secret.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/auth.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vnc_engine::apple_record {

inline constexpr std::size_t kMaxRecordPayload = 32768;
// The largest record with its length field.
inline constexpr std::size_t kRecordOutputSize = 32802;
inline constexpr std::size_t kDigestSize = 20;
// The largest encrypted part of a record.
inline constexpr std::size_t kMaxRecordLength = 32800;
inline constexpr std::size_t kWrappedSize = 32;
// The accumulator holds at most one record waiting for room plus one read.
inline constexpr std::size_t kAccumulatorCapacity = 65600;
inline constexpr std::size_t kReadSize = kAccumulatorCapacity - kRecordOutputSize;

// The session cipher of an Apple sign-in; only ever unwraps rekey material.
class WrappingKey {
 public:
  explicit WrappingKey(auth::Aes128Cipher cipher) : cipher_(std::move(cipher)) {}
  void unwrap(auth::AesBlock block) const { cipher_.decrypt_block(block); }

 private:
  auth::Aes128Cipher cipher_;
};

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

// Host to client. Received ciphertext waits in the accumulator until a whole record is there.
class RecordDecryptor {
 public:
  RecordDecryptor(std::span<const std::uint8_t, auth::kAesBlockSize> key,
                  std::span<const std::uint8_t, auth::kAesBlockSize> chain);
  ~RecordDecryptor();
  RecordDecryptor(RecordDecryptor&&) noexcept;
  RecordDecryptor& operator=(RecordDecryptor&&) noexcept;

  // One whole record (length field included); the payload borrows from the plaintext buffer.
  std::expected<std::span<const std::uint8_t>, session_core::error::SessionError> open(
      std::span<const std::uint8_t> record);
  // The same, one AES block call at a time: the reference the one-call form is tested against.
  std::expected<std::span<const std::uint8_t>, session_core::error::SessionError> open_per_block(
      std::span<const std::uint8_t> record);

  // Opens whole records from the accumulator into `receive` while they fit, at most
  // `max_records` of them, and returns the accumulator bytes consumed.
  std::expected<std::size_t, session_core::error::SessionError> decrypt_into(session_core::buffer::FixedBuffer& receive,
                                                                            std::size_t max_records = SIZE_MAX);

  void append(std::span<const std::uint8_t> ciphertext);
  // Room for one read at the end of the accumulator; commit_read keeps the bytes it got.
  std::span<std::uint8_t> read_space();
  void commit_read(std::size_t count);
  // The total length of a whole record at the front of the accumulator, else 0.
  std::size_t whole_record() const;
  std::size_t buffered() const { return accumulator_.size(); }
  // The still-encrypted bytes, handed to the decryptor of the next key set.
  std::vector<std::uint8_t> take_accumulator();
  std::uint32_t sequence() const { return sequence_; }

 private:
  std::expected<std::span<const std::uint8_t>, session_core::error::SessionError> check_record(
      std::span<const std::uint8_t> record, bool per_block);

  struct Cbc;
  std::unique_ptr<Cbc> cbc_;
  auth::Aes128Cipher key_;
  secure::SecretBytes chain_;
  std::uint32_t sequence_ = 0;
  secure::SecretBytes plaintext_;
  std::vector<std::uint8_t> accumulator_;
};

struct RecordCiphers {
  RecordDecryptor decryptor;
  RecordEncryptor encryptor;
};

// The 32 wrapped bytes of a rekey: the record key and the first chaining block of both
// directions.
RecordCiphers record_ciphers_from_wrapped(std::span<const std::uint8_t, kWrappedSize> wrapped, const WrappingKey& key);
InputCipher input_cipher_from_wrapped(std::span<const std::uint8_t, kWrappedSize> wrapped, const WrappingKey& key);

std::array<std::uint8_t, kDigestSize> record_digest(std::uint32_t sequence, std::span<const std::uint8_t> bytes);

}  // namespace vnc_engine::apple_record
