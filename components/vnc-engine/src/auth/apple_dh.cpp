/*
 * Answers a Diffie-Hellman challenge with encrypted credentials. The host's numbers are
 * range-checked, a private exponent is drawn, and the shared secret is hashed with MD5 into an
 * AES-128 key that encrypts the user name and password. The result carries the encrypted block
 * followed by the client's public value, together with the keyed cipher. Comparisons run over
 * 512-byte buffers, while OpenSSL does the modular arithmetic.
 */
#include "vnc_engine/auth.hpp"

#include "logging/log.hpp"
#include "secure/random.hpp"
#include "secure/secret.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace vnc_engine::auth {
namespace {

using session_core::error::FailureReason;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

// Every number is handled at 4096 bits so that only the public key length decides how many bytes
// are touched.
constexpr std::size_t kWidth = 512;
using Wide = std::array<std::uint8_t, kWidth>;

// Bound on redraws of the private exponent; with the draw masked to the modulus' bit length a
// single draw lands in range with probability above one half, so only a broken source hits it.
constexpr int kMaxExponentDraws = 128;

SessionError invalid_challenge(std::string_view detail) {
  return SessionError(SessionErrorKind::Protocol, fmt::format("invalid Apple DH challenge: {}", detail));
}

// Pads on the left to 512 bytes, so numbers of different lengths compare byte by byte: a 256-byte
// modulus fills the last 256 bytes. The input must not be longer than kWidth.
void right_align(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, kWidth> out) {
  std::fill(out.begin(), out.end(), 0);
  std::copy(bytes.begin(), bytes.end(), out.end() - static_cast<std::ptrdiff_t>(bytes.size()));
}

// 1 when a < b, else 0, in time independent of the values.
unsigned ct_less(std::span<const std::uint8_t, kWidth> a, std::span<const std::uint8_t, kWidth> b) {
  // At most one of these two flags becomes 1, set by the first byte that differs; equal inputs
  // leave both at 0.
  unsigned lt = 0;
  unsigned gt = 0;
  for (std::size_t i = 0; i < kWidth; ++i) {
    const unsigned ai = a[i];
    const unsigned bi = b[i];
    // Unsigned subtraction wraps below zero, which sets bit 8: 3 - 5 gives ...FE with that bit
    // set, while 5 - 3 gives 2 with it clear.
    const unsigned byte_lt = ((ai - bi) >> 8) & 1u;
    const unsigned byte_gt = ((bi - ai) >> 8) & 1u;
    // Stays 1 only until a difference has been found. Later bytes are still read, but they no
    // longer change the result, so the loop has no early exit to time.
    const unsigned open = 1u ^ (lt | gt);
    lt |= byte_lt & open;
    gt |= byte_gt & open;
  }
  return lt;
}

// 1 < v < p - 1.
bool strictly_inside(std::span<const std::uint8_t, kWidth> v, const Wide& one, const Wide& p_minus_1) {
  // The plain & runs both comparisons, where && would skip the second depending on the first.
  return (ct_less(one, v) & ct_less(v, p_minus_1)) == 1u;
}

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct MontDeleter {
  void operator()(BN_MONT_CTX* ctx) const { BN_MONT_CTX_free(ctx); }
};

Bn bn_from(std::span<const std::uint8_t> bytes) {
  Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) logging::panic("out of memory for a big number");
  return bn;
}

Bn new_bn() {
  Bn bn(BN_new());
  if (!bn) logging::panic("out of memory for a big number");
  return bn;
}

// base^exponent mod p, written as `out.size()` big-endian bytes.
void mod_exp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* p, BN_MONT_CTX* mont, BN_CTX* ctx,
             std::span<std::uint8_t> out) {
  // `out` must be at least as long as p. Shorter results are padded with leading zeros, so the
  // length never depends on the value.
  Bn result = new_bn();
  if (BN_mod_exp_mont_consttime(result.get(), base, exponent, p, ctx, mont) != 1 ||
      BN_bn2binpad(result.get(), out.data(), static_cast<int>(out.size())) < 0) {
    logging::panic("modular exponentiation failed");
  }
}

}  // namespace

SessionError public_value_out_of_range() { return invalid_challenge("server public value is outside the valid range"); }

// Checks come in order of dependence: the sizes first, then the modulus' form, then the values
// compared against it. Credentials that are too long are reported only after the challenge has
// passed. The response is returned only when every step has succeeded.
std::expected<AppleDhResponse, SessionError> apple_dh_response(const AppleDhChallenge& challenge,
                                                               std::string_view user_name, std::string_view password) {
  const std::size_t key_length = challenge.modulus.size();
  if (key_length < kAppleDhMinKeyLength || key_length > kAppleDhMaxKeyLength) {
    return std::unexpected(invalid_challenge("key length is outside the supported range"));
  }
  if (challenge.server_public.size() != key_length) {
    return std::unexpected(invalid_challenge("public key length does not match modulus length"));
  }
  // The mask loop below needs a non-zero first byte to end, and both the p - 1 shortcut and the
  // Montgomery set-up need an odd modulus.
  if (challenge.modulus.front() == 0 || (challenge.modulus.back() & 1u) == 0) {
    return std::unexpected(invalid_challenge("modulus must be a minimally encoded odd integer"));
  }

  Wide p_minus_1{};
  right_align(challenge.modulus, p_minus_1);
  p_minus_1.back() ^= 1u;  // p is odd: p - 1 only clears the last bit
  Wide one{};
  one.back() = 1;

  Wide wide{};
  const std::array<std::uint8_t, 2> generator_bytes{static_cast<std::uint8_t>(challenge.generator >> 8),
                                                    static_cast<std::uint8_t>(challenge.generator)};
  right_align(generator_bytes, wide);
  if (!strictly_inside(wide, one, p_minus_1)) {
    return std::unexpected(invalid_challenge("generator is outside the valid range"));
  }
  right_align(challenge.server_public, wide);
  // A server value of 1 or p - 1 would force the shared secret to 1 or p - 1, whatever the private
  // exponent is.
  if (!strictly_inside(wide, one, p_minus_1)) return std::unexpected(public_value_out_of_range());

  // Drawn at the modulus' bit length: uniform over the valid range like a full-width draw, but a
  // modulus with a small top byte cannot make the redraws run long.
  const std::uint8_t top = challenge.modulus.front();
  // Shrinks to the smallest all-ones mask that covers the top byte: for 0x13 it goes FF, 7F, 3F,
  // 1F and stops, as 0F would be below 0x13.
  std::uint8_t top_mask = 0xFF;
  while ((top_mask >> 1) >= top) top_mask = static_cast<std::uint8_t>(top_mask >> 1);
  secure::SecretBytes exponent(kWidth);
  // Only the last key_length bytes are drawn. The bytes ahead of them must stay zero, since the
  // range check and the conversion to a number read all 512.
  const auto exponent_tail = exponent.span().last(key_length);
  bool drawn = false;
  for (int draw = 0; draw < kMaxExponentDraws && !drawn; ++draw) {
    if (!secure::random_bytes(exponent_tail)) {
      return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                          "OS random source failed while creating Apple DH credentials"));
    }
    exponent_tail[0] &= top_mask;
    // A draw out of range is thrown away and repeated rather than reduced modulo p, which would
    // favour some values.
    drawn = strictly_inside(std::span<const std::uint8_t, kWidth>(exponent.data(), kWidth), one, p_minus_1);
  }
  if (!drawn) return std::unexpected(invalid_challenge("private exponent is outside the valid range"));

  // Each field has 64 bytes including its terminating zero, so these limits also keep the copies
  // below within bounds.
  if (user_name.size() > kAppleDhMaxFieldLength || password.size() > kAppleDhMaxFieldLength) {
    return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                        "Apple DH username and password must each fit in 63 bytes",
                                        FailureReason::CredentialsTooLong));
  }

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_secure_new());
  std::unique_ptr<BN_MONT_CTX, MontDeleter> mont(BN_MONT_CTX_new());
  if (!ctx || !mont) logging::panic("out of memory for big-number contexts");
  Bn p = bn_from(challenge.modulus);
  Bn g = bn_from(generator_bytes);
  Bn y_server = bn_from(challenge.server_public);
  Bn x = bn_from(exponent.span());
  // The private exponent is the secret in both exponentiations, so it is marked for constant-time
  // handling.
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_MONT_CTX_set(mont.get(), p.get(), ctx.get()) != 1) logging::panic("Montgomery set-up failed");

  // The credential block takes the front and the client's public value, g^x mod p, the rest at
  // exactly key_length bytes.
  secure::SecretBytes response(kAppleDhCredentialBlock + key_length);
  mod_exp(g.get(), x.get(), p.get(), mont.get(), ctx.get(), response.span().subspan(kAppleDhCredentialBlock));
  // The shared secret keeps its leading zeros up to key_length, because the digest covers those
  // bytes too and the host must hash the same string.
  secure::SecretBytes shared(key_length);
  mod_exp(y_server.get(), x.get(), p.get(), mont.get(), ctx.get(), shared.span());

  secure::SecretBytes digest(16);
  unsigned int digest_length = 0;
  if (EVP_Digest(shared.data(), shared.size(), digest.data(), &digest_length, EVP_md5(), nullptr) != 1 ||
      digest_length != 16) {
    logging::panic("MD5 is unavailable in the crypto library");
  }
  // The 16 bytes of the MD5 digest are used directly as the AES-128 key.
  Aes128Cipher cipher(std::span<const std::uint8_t, kAesBlockSize>(digest.data(), kAesBlockSize));

  auto block = response.span().first(kAppleDhCredentialBlock);
  // Filling the whole block with random bytes must come before the copies. What lies behind each
  // terminator then stays random: a 3-byte name takes bytes 0 to 2, its zero is byte 3, and 4 to
  // 63 keep the fill.
  if (!secure::random_bytes(block)) {
    return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                        "OS random source failed while padding Apple DH credentials"));
  }
  std::copy(user_name.begin(), user_name.end(), block.begin());
  block[user_name.size()] = 0;
  std::copy(password.begin(), password.end(), block.begin() + 64);
  block[64 + password.size()] = 0;
  // Each 16-byte block is encrypted on its own with no chaining, and the public value behind the
  // block is left as it is.
  for (std::size_t offset = 0; offset < kAppleDhCredentialBlock; offset += kAesBlockSize) {
    cipher.encrypt_block(AesBlock(block.data() + offset, kAesBlockSize));
  }

  // The cipher goes out with the response, so the caller can go on using the negotiated key
  // without deriving it again.
  return AppleDhResponse{std::move(response), std::move(cipher)};
}

}  // namespace vnc_engine::auth
