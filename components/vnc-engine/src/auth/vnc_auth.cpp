#include "vnc_engine/auth.hpp"

#include "logging/log.hpp"
#include "secure/secret.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vnc_engine::auth {
namespace {

std::uint8_t reverse_bits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace

std::array<std::uint8_t, kVncChallengeSize> vnc_auth_response(std::span<const std::uint8_t, kVncChallengeSize> challenge,
                                                              std::span<const std::uint8_t> password) {
  // Single DES lives only in OpenSSL's legacy provider; triple DES with K1 = K2 = K3 is the same
  // cipher and comes from the default one.
  secure::SecretBytes key(24);
  const std::size_t used = std::min<std::size_t>(password.size(), 8);
  for (std::size_t i = 0; i < used; ++i) key[i] = reverse_bits(password[i]);
  std::copy_n(key.data(), 8, key.data() + 8);
  std::copy_n(key.data(), 8, key.data() + 16);

  std::array<std::uint8_t, kVncChallengeSize> response{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out_len = 0;
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_EncryptUpdate(ctx, response.data(), &out_len, challenge.data(), static_cast<int>(challenge.size())) != 1 ||
      out_len != static_cast<int>(challenge.size())) {
    EVP_CIPHER_CTX_free(ctx);
    logging::panic("DES is unavailable in the crypto library");
  }
  EVP_CIPHER_CTX_free(ctx);
  return response;
}

}  // namespace vnc_engine::auth
