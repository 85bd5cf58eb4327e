// x, the SRP form of the password: PBKDF2 with HMAC-SHA-512 run in slices, so that a session
// closed during a derivation of millions of iterations frees its thread within one slice.
#include "bignum.hpp"
#include "hash.hpp"
#include "vnc_engine/apple_srp.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>

namespace vnc_engine::apple_srp {

namespace {

using detail::kHashSize;
using detail::sha512;
// Two SHA-512 blocks of output, so the full iteration count is run twice.
constexpr std::size_t kDerivedSize = 128;
constexpr std::uint64_t kMaxDerivation = 4'294'967'295;

// One deleter serves both handle types; the pointer type picks the overload.
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// An HMAC-SHA-512 keyed once; each use restarts from the keyed state.
class Hmac {
 public:
  explicit Hmac(Bytes key) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) logging::panic("HMAC is unavailable in the crypto library");
    // The context keeps its own reference to the algorithm, so `mac` may be released when the
    // constructor ends.
    ctx_.reset(EVP_MAC_CTX_new(mac.get()));
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // An empty key still needs a non-null pointer.
    static const std::uint8_t kEmpty = 0;
    if (!ctx_ || EVP_MAC_init(ctx_.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) != 1) {
      logging::panic("HMAC-SHA-512 could not be keyed");
    }
  }
  // A null key makes OpenSSL keep the key set in the constructor. This must come before each new
  // message, because finish() ends the current one.
  void start() { detail::ensure(EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr)); }
  void update(Bytes bytes) { detail::ensure(EVP_MAC_update(ctx_.get(), bytes.data(), bytes.size())); }
  void finish(std::span<std::uint8_t, kHashSize> out) {
    std::size_t length = 0;
    detail::ensure(EVP_MAC_final(ctx_.get(), out.data(), &length, out.size()));
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx_;
};

}  // namespace

// Returns false once a stop is seen. `out` may then hold some finished blocks and must not be used
// as a key. An iteration count of 0 would act like 1, since the first HMAC runs outside the
// counted loop; client_exchange refuses 0 beforehand.
bool sliced_pbkdf2_sha512(Bytes password, Bytes salt, std::uint64_t iterations, std::span<std::uint8_t> out,
                          WorkControl& control) {
  Hmac hmac(password);
  secure::SecretBytes u(kHashSize);
  secure::SecretBytes t(kHashSize);
  const auto u_block = std::span<std::uint8_t, kHashSize>(u.data(), kHashSize);
  // PBKDF2 numbers its blocks from 1 and appends that number to the salt as four big-endian bytes.
  for (std::size_t offset = 0, block = 1; offset < out.size(); offset += kHashSize, ++block) {
    const std::array<std::uint8_t, 4> index{static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    hmac.start();
    hmac.update(salt);
    hmac.update(index);
    hmac.finish(u_block);
    std::copy(u.span().begin(), u.span().end(), t.data());
    // Starts at 1 because the HMAC over salt and index above was the first iteration.
    for (std::uint64_t done = 1; done < iterations;) {
      // Checked once per slice rather than once per HMAC, which keeps the inner loop tight while
      // bounding how long a stop can go unseen.
      if (control.stop.load(std::memory_order_relaxed)) return false;
      const std::uint64_t end = std::min(iterations, done + kIterationsPerSlice);
      for (; done < end; ++done) {
        hmac.start();
        // u is both input and output: update() takes in the old value before finish() overwrites
        // it.
        hmac.update(u.span());
        hmac.finish(u_block);
        for (std::size_t i = 0; i < kHashSize; ++i) t[i] ^= u[i];
      }
      // Lets another thread follow the progress. The last, shorter slice counts too, but a count
      // of one iteration adds no slice.
      control.slices.fetch_add(1, std::memory_order_relaxed);
    }
    // Only the last block can be cut short: 128 bytes take two full blocks, while 100 would take
    // 64 and then 36.
    const std::size_t take = std::min(kHashSize, out.size() - offset);
    std::copy_n(t.data(), take, out.data() + offset);
  }
  return true;
}

// Stretches the password to dk, then hashes it twice into the 64-byte x. A stop during the
// stretching comes back as a cancelled error, not as a protocol error.
Result<secure::SecretBytes> derive_password_secret(Bytes password, Bytes salt, std::uint64_t iterations,
                                                   WorkControl& control) {
  if (iterations > kMaxDerivation) return std::unexpected(invalid_exchange("password derivation is too expensive"));
  secure::SecretBytes dk(kDerivedSize);
  if (!sliced_pbkdf2_sha512(password, salt, iterations, dk.span(), control)) {
    return std::unexpected(session_core::error::SessionError::cancelled());
  }
  // x = H(salt | H(":" | dk)): SRP's x with an empty user name and dk as the password.
  static constexpr std::uint8_t kColon = ':';
  secure::SecretBytes inner(kHashSize);
  sha512({Bytes(&kColon, 1), dk.span()}, std::span<std::uint8_t, kHashSize>(inner.data(), kHashSize));
  // The inner hash was the last use of dk, so it is wiped before the outer hash runs.
  dk.clear();
  secure::SecretBytes x(kHashSize);
  sha512({salt, inner.span()}, std::span<std::uint8_t, kHashSize>(x.data(), kHashSize));
  return x;
}

}  // namespace vnc_engine::apple_srp
