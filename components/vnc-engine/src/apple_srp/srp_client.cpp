// The client's SRP-6a values from the host's challenge, and the check of the host's proof.
#include "bignum.hpp"
#include "group_check.hpp"
#include "hash.hpp"
#include "secure/random.hpp"
#include "vnc_engine/apple_srp.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace vnc_engine::apple_srp {

namespace {

using detail::Bn;
using detail::ensure;
using detail::kHashSize;
using detail::padded;
using session_core::error::FailureReason;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

constexpr std::string_view kTarget = "vnc_engine::apple_srp";
constexpr std::size_t kPrivateSize = 32;
constexpr int kMaxBits = 8 * static_cast<int>(kMaxIntegerBytes);

using Hash = std::array<std::uint8_t, kHashSize>;
Hash hash(std::initializer_list<Bytes> parts) {
  Hash out{};
  detail::sha512(parts, out);
  return out;
}

// Leading zeros are dropped before the width test, so a padded value is accepted. Empty or
// all-zero bytes give zero rather than an error, which leaves range checks to the caller.
Result<Bn> group_value(Bytes bytes) {
  const auto significant = detail::without_leading_zeros(bytes);
  if (significant.size() > kMaxIntegerBytes) return std::unexpected(invalid_exchange("value is wider than the supported group"));
  return detail::from_bytes(significant);
}

}  // namespace

// Runs the client's half of SRP-6a: checks the host's numbers, derives x from the password, picks
// a private a, and computes A, the shared secret S, the session key and the evidence. The cheap
// checks come first, then the prime test, and the password is used only after the group has been
// accepted. A stop during either slow step ends in a cancelled error.
Result<SrpClientOutput> client_exchange(const rfb_protocol::apple_srp::Challenge& c, Bytes password,
                                        WorkControl& control) {
  secure::SecretBytes a_bytes(kPrivateSize);
  if (!secure::random_bytes(a_bytes.span())) return std::unexpected(random_source_failed("SRP private exponent"));
  secure::SecretBytes iv(kIvSize);
  if (!secure::random_bytes(iv.span())) return std::unexpected(random_source_failed("SRP initialization vector"));

  if (c.modulus.size() < 128 || c.modulus.size() > kMaxIntegerBytes) {
    return std::unexpected(invalid_exchange("group size is outside the supported range"));
  }
  // A non-zero first byte makes the modulus' byte count its true width, which sets the padding of
  // the group values below. Oddness is needed by the Montgomery set-up and by check_group.
  if ((c.modulus.back() & 1) == 0 || c.modulus.front() == 0) {
    return std::unexpected(invalid_exchange("modulus must be a minimally encoded odd integer"));
  }
  if (c.generator.empty() || c.server_public.empty()) {
    return std::unexpected(invalid_exchange("group generator or server public value is empty"));
  }
  if (c.iterations < 1 || c.iterations > kMaxIterations) {
    return std::unexpected(invalid_exchange("password derivation iteration count is unusable"));
  }
  auto n = group_value(c.modulus);
  if (!n) return std::unexpected(std::move(n.error()));
  auto g = group_value(c.generator);
  if (!g) return std::unexpected(std::move(g.error()));
  auto b = group_value(c.server_public);
  if (!b) return std::unexpected(std::move(b.error()));
  auto ctx = detail::new_ctx();
  detail::Mont mont(BN_MONT_CTX_new());
  if (!mont || BN_MONT_CTX_set(mont.get(), n->get(), ctx.get()) != 1) {
    return std::unexpected(invalid_exchange("modulus is even"));
  }
  const BIGNUM* N = n->get();
  // B must lie in 1..N-1; SRP-6a has the client abort when B is zero modulo N.
  if (BN_is_zero(b->get()) || BN_cmp(b->get(), N) >= 0) {
    return std::unexpected(invalid_exchange("server public value is outside the group"));
  }
  auto n_minus_1 = detail::new_bn();
  ensure(BN_sub(n_minus_1.get(), N, BN_value_one()));
  // Requires 1 < g < N-1. The powers of 1 are all 1 and those of N-1 are only 1 and N-1, so A
  // would hardly depend on a.
  if (BN_cmp(g->get(), BN_value_one()) <= 0 || BN_cmp(g->get(), n_minus_1.get()) >= 0) {
    return std::unexpected(invalid_exchange("group generator is outside the group"));
  }
  switch (detail::check_group(N, control)) {
    case detail::GroupVerdict::Accepted:
      break;
    case detail::GroupVerdict::NotSafePrime:
      return std::unexpected(invalid_exchange("group is not a safe prime"));
    case detail::GroupVerdict::Stopped:
      return std::unexpected(SessionError::cancelled());
  }

  if (c.iterations > kSlowIterations) {
    logging::info(kTarget, "the host asks for a slow password derivation", {{"iterations", c.iterations}});
  }
  auto x_bytes = derive_password_secret(password, c.salt, c.iterations, control);
  if (!x_bytes) return std::unexpected(std::move(x_bytes.error()));
  Bn x = detail::secure_bn();
  // Loading into an existing number keeps x in the secure allocation with its constant-time flag;
  // from_bytes would make an ordinary one.
  ensure(BN_bin2bn(x_bytes->data(), static_cast<int>(x_bytes->size()), x.get()) != nullptr ? 1 : 0);
  x_bytes->clear();

  Bn a = detail::secure_bn();
  ensure(BN_bin2bn(a_bytes.data(), static_cast<int>(a_bytes.size()), a.get()) != nullptr ? 1 : 0);
  a_bytes.clear();
  if (BN_is_zero(a.get())) return std::unexpected(invalid_exchange("client private exponent is zero"));

  // The group values are hashed at this fixed width, so both sides feed in the same bytes even
  // when a value has leading zeros.
  const std::size_t width = c.modulus.size();
  auto A = detail::new_bn();
  ensure(BN_mod_exp_mont_consttime(A.get(), g->get(), a.get(), N, ctx.get(), mont.get()));
  if (BN_is_zero(A.get()) || BN_is_one(A.get())) return std::unexpected(invalid_exchange("client public value is degenerate"));
  const auto pad_a = padded(A.get(), width);
  const auto pad_b = padded(b->get(), width);
  const auto pad_n = padded(N, width);
  const auto pad_g = padded(g->get(), width);

  // u binds both public values into the exponent, in the order A then B.
  const Hash u_hash = hash({pad_a.span(), pad_b.span()});
  auto u = detail::from_bytes(u_hash);
  // With u = 0 the exponent a + u * x would shrink to a, and the password would drop out of it.
  if (BN_is_zero(u.get())) return std::unexpected(invalid_exchange("SRP scrambling parameter is zero"));
  const Hash k_hash = hash({pad_n.span(), pad_g.span()});
  auto k = detail::from_bytes(k_hash);

  // The exponent is a + u * x, kept unreduced. u and x have up to 512 bits each, so it can reach
  // 1024 bits.
  Bn exponent = detail::secure_bn();
  ensure(BN_mul(exponent.get(), u.get(), x.get(), ctx.get()));
  ensure(BN_add(exponent.get(), exponent.get(), a.get()));
  if (BN_num_bits(exponent.get()) > kMaxBits) {
    return std::unexpected(invalid_exchange("SRP exponent overflows the supported width"));
  }
  // base = B - k * g^x mod N, brought back into [0, N).
  Bn gx = detail::secure_bn();
  ensure(BN_mod_exp_mont_consttime(gx.get(), g->get(), x.get(), N, ctx.get(), mont.get()));
  Bn base = detail::secure_bn();
  ensure(BN_mod_mul(base.get(), k.get(), gx.get(), N, ctx.get()));
  ensure(BN_mod_sub(base.get(), b->get(), base.get(), N, ctx.get()));
  Bn s = detail::secure_bn();
  // S = base^(a + u * x) mod N. The host reaches the same value from its verifier only if both
  // sides started from the same x.
  ensure(BN_mod_exp_mont_consttime(s.get(), base.get(), exponent.get(), N, ctx.get(), mont.get()));

  SrpClientOutput out;
  const auto pad_s = padded(s.get(), width);
  // The session key is the 64-byte hash of S at full width, not S itself.
  const Hash key = hash({pad_s.span()});
  out.session_key = secure::SecretBytes(key);
  const Hash h_n = hash({pad_n.span()});
  Hash h_ng = hash({pad_g.span()});
  for (std::size_t i = 0; i < kHashSize; ++i) h_ng[i] ^= h_n[i];
  // The hash of no input takes the place of the user name's hash, in line with the empty user name
  // in x.
  const Hash empty = hash({});
  // M1 = H(H(N) xor H(g) | H("") | salt | A | B | K). The order and the padded widths must match
  // the host's, or its check fails.
  const Hash m1 = hash({h_ng, empty, c.salt, pad_a.span(), pad_b.span(), out.session_key.span()});
  out.evidence = secure::SecretBytes(m1);
  out.iv = std::move(iv);
  // The public value goes out without leading zeros, while the full-width form is kept because
  // verify_server_proof hashes that one.
  const auto significant = detail::without_leading_zeros(pad_a.span());
  out.public_value.assign(significant.begin(), significant.end());
  out.padded_public.assign(pad_a.span().begin(), pad_a.span().end());
  return out;
}

// Expects M2 = H(A | M1 | K), built from the padded A, the evidence and the session key that
// client_exchange stored; changing any of them in between makes a correct proof fail.
Result<void> SrpClientOutput::verify_server_proof(Bytes proof) const {
  const Hash m2 = hash({padded_public, evidence.span(), session_key.span()});
  // Always all 64 bytes, whatever the proof's length.
  std::array<std::uint8_t, kHashSize> given{};
  std::copy_n(proof.begin(), std::min(proof.size(), given.size()), given.begin());
  const bool same = CRYPTO_memcmp(given.data(), m2.data(), kHashSize) == 0;
  // The length is tested apart from the bytes, because a 63-byte proof is zero-filled above and
  // would compare equal if the last byte of m2 were 0.
  if (proof.size() == kHashSize && same) return {};
  return std::unexpected(SessionError(SessionErrorKind::AuthenticationRejected,
                                      "the server's SRP proof does not match the negotiated session key",
                                      FailureReason::ServerProofFailed));
}

// Hashes the session key with SHA-256 and keeps the first kWrappingKeySize bytes, which therefore
// cannot be more than 32.
secure::SecretBytes wrapping_key(const SrpClientOutput& output) {
  secure::SecretBytes digest(32);
  detail::digest(EVP_sha256(), {output.session_key.span()}, digest.data());
  return secure::SecretBytes(digest.span().first(kWrappingKeySize));
}

}  // namespace vnc_engine::apple_srp
