/*
 * Encrypts and decrypts single 16-byte AES-128 blocks in place through OpenSSL. The key is
 * expanded once per direction when a cipher is built, and each block call reuses the matching
 * context. Chaining is left to the caller. A cipher that has been moved from holds no contexts,
 * and using it panics.
 */
#include "vnc_engine/auth.hpp"

#include "logging/log.hpp"

#include <openssl/evp.h>

namespace vnc_engine::auth {

// Owns both contexts. They start as null, which OpenSSL's free function accepts, so a half-filled
// object can still be destroyed.
struct Aes128Cipher::Schedules {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;

  ~Schedules() {
    // Freeing a context cleanses its key schedule.
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

namespace {

// `encrypt` is 1 for encryption and 0 for decryption. Padding is turned off so that 16 bytes in
// give 16 bytes out at once; with it on, decryption would hold back the last block.
EVP_CIPHER_CTX* keyed_context(std::span<const std::uint8_t, kAesBlockSize> key, int encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    logging::panic("AES-128 is unavailable in the crypto library");
  }
  return ctx;
}

EVP_CIPHER_CTX* copied_context(const EVP_CIPHER_CTX* from) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CIPHER_CTX_copy(ctx, from) != 1) {
    logging::panic("AES-128 key schedule could not be copied");
  }
  return ctx;
}

// Input and output are the same buffer. The length check catches a context that kept bytes back
// instead of writing the whole block.
void run_block(EVP_CIPHER_CTX* ctx, AesBlock block) {
  int out_len = 0;
  if (EVP_CipherUpdate(ctx, block.data(), &out_len, block.data(), static_cast<int>(block.size())) != 1 ||
      out_len != static_cast<int>(block.size())) {
    logging::panic("AES-128 block operation failed");
  }
}

}  // namespace

Aes128Cipher::Aes128Cipher(std::span<const std::uint8_t, kAesBlockSize> key) : schedules_(std::make_unique<Schedules>()) {
  schedules_->encrypt = keyed_context(key, 1);
  schedules_->decrypt = keyed_context(key, 0);
}

Aes128Cipher::Aes128Cipher(std::unique_ptr<Schedules> schedules) : schedules_(std::move(schedules)) {}

// The destructor and moves are defined here because unique_ptr can only delete Schedules where
// that type is complete.
Aes128Cipher::~Aes128Cipher() = default;
Aes128Cipher::Aes128Cipher(Aes128Cipher&& other) noexcept = default;
Aes128Cipher& Aes128Cipher::operator=(Aes128Cipher&& other) noexcept = default;

// Although const, this works through the mutable OpenSSL context, so calls on one cipher must not
// overlap between threads; duplicate() gives another thread its own.
void Aes128Cipher::encrypt_block(AesBlock block) const {
  if (!schedules_) logging::panic("AES-128 cipher used after it was moved from");
  run_block(schedules_->encrypt, block);
}

void Aes128Cipher::decrypt_block(AesBlock block) const {
  if (!schedules_) logging::panic("AES-128 cipher used after it was moved from");
  run_block(schedules_->decrypt, block);
}

// Copies the expanded key schedules, so the raw key is not needed again and the two ciphers share
// no state.
Aes128Cipher Aes128Cipher::duplicate() const {
  if (!schedules_) logging::panic("AES-128 cipher used after it was moved from");
  auto copy = std::make_unique<Schedules>();
  copy->encrypt = copied_context(schedules_->encrypt);
  copy->decrypt = copied_context(schedules_->decrypt);
  return Aes128Cipher(std::move(copy));
}

Aes128Cipher aes128_cipher(std::span<const std::uint8_t, kAesBlockSize> key) { return Aes128Cipher(key); }

}  // namespace vnc_engine::auth
