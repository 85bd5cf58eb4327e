// Owning handles for OpenSSL's big integers, and the conversions the sign-in needs.
#pragma once

#include "logging/log.hpp"
#include "secure/secret.hpp"

#include <openssl/bn.h>

#include <algorithm>

#include <cstdint>
#include <memory>
#include <span>

namespace vnc_engine::apple_srp::detail {

struct BnFree {
  // Secret values share the type: clearing costs little beside the arithmetic.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using Mont = std::unique_ptr<BN_MONT_CTX, MontFree>;

// Takes ownership of a fresh OpenSSL number; null is treated as a failed allocation and ends in a
// panic.
inline Bn checked(BIGNUM* b) {
  if (b == nullptr) logging::panic("out of memory for a big integer");
  return Bn(b);
}
inline Bn new_bn() { return checked(BN_new()); }
// For secret values: the number comes from OpenSSL's secure heap where one is set up, and the flag
// steers later arithmetic to constant-time routines.
inline Bn secure_bn() {
  Bn b = checked(BN_secure_new());
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}
inline BnCtx new_ctx() {
  BN_CTX* c = BN_CTX_secure_new();
  if (c == nullptr) logging::panic("out of memory for a big-integer context");
  return BnCtx(c);
}
// An empty span gives zero.
inline Bn from_bytes(std::span<const std::uint8_t> bytes) {
  return checked(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}
// Only for calls that report success as exactly 1; results of another kind, such as a length or a
// pointer, must be mapped to 1 or 0 first.
inline void ensure(int ok) {
  if (ok != 1) logging::panic("big-integer arithmetic failed");
}

// Big-endian, left-padded with zeros to `length`; a wider value keeps its last bytes.
inline secure::SecretBytes padded(const BIGNUM* value, std::size_t length) {
  const std::size_t size = static_cast<std::size_t>(BN_num_bytes(value));
  // The buffer is as wide as the larger of the two sizes, so the conversion always has room. A
  // 6-byte value with length 4 is written in full, then its last 4 bytes are returned.
  secure::SecretBytes whole(std::max(size, length));
  ensure(BN_bn2binpad(value, whole.data(), static_cast<int>(whole.size())) >= 0 ? 1 : 0);
  if (whole.size() == length) return whole;
  return secure::SecretBytes(whole.span().last(length));
}

// Returns a view into the caller's bytes, not a copy; input of nothing but zeros gives an empty
// view.
inline std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] == 0) ++at;
  return bytes.subspan(at);
}

}  // namespace vnc_engine::apple_srp::detail
