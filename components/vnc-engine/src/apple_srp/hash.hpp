// SHA-512 and SHA-256 over several byte strings in a row.
#pragma once

#include "logging/log.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>
#include <span>

namespace vnc_engine::apple_srp::detail {

inline constexpr std::size_t kHashSize = 64;

// The parts are hashed back to back with no separators or lengths between them, so callers must
// fix the boundaries. `out` needs room for the full digest of `md`: 64 bytes for SHA-512, 32 for
// SHA-256.
inline void digest(const EVP_MD* md, std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  // Once a step has failed, `ok` short-circuits the rest, so a null context never reaches an
  // update.
  for (const auto& part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) logging::panic("a hash function is unavailable in the crypto library");
}

inline void sha512(std::initializer_list<std::span<const std::uint8_t>> parts, std::span<std::uint8_t, kHashSize> out) {
  digest(EVP_sha512(), parts, out.data());
}

}  // namespace vnc_engine::apple_srp::detail
