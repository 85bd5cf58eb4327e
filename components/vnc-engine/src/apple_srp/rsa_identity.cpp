// The host's RSA public key, and the account name encrypted under it with PKCS #1 v1.5 padding.
#include "bignum.hpp"
#include "secure/random.hpp"
#include "vnc_engine/apple_srp.hpp"

namespace vnc_engine::apple_srp {

namespace {

using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kMaxAccountName = 65535;
// A working random source gives a non-zero byte within a few draws; this many zeros in a row
// means it is stuck, and the redraw would never end.
constexpr int kMaxZeroRedraws = 64;

// Writes v big-endian into four bytes that must already exist at `at`.
void put_u32(secure::SecretBytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Walks an outer sequence holding an algorithm sequence and a bit string, whose content is an
// inner sequence of modulus and exponent. The algorithm element is read only to reach the bit
// string behind it. The outer and inner sequences must fill their buffers exactly.
Result<RsaPublicKey> RsaPublicKey::from_der(Bytes der) {
  auto outer = read_der_exact(der, kSequence);
  if (!outer) return std::unexpected(std::move(outer.error()));
  auto algorithm = read_der(*outer, kSequence);
  if (!algorithm) return std::unexpected(std::move(algorithm.error()));
  auto bits = read_der(algorithm->rest, kBitString);
  if (!bits) return std::unexpected(std::move(bits.error()));
  if (bits->content.empty()) return std::unexpected(invalid_exchange("RSA public key bit string is empty"));
  // The first content byte of a bit string counts the unused bits at its end; a nested DER
  // structure needs whole bytes, so it must be 0.
  if (bits->content[0] != 0) return std::unexpected(invalid_exchange("RSA public key bit string is not byte aligned"));
  auto key = read_der_exact(bits->content.subspan(1), kSequence);
  if (!key) return std::unexpected(std::move(key.error()));
  auto modulus = read_der(*key, kInteger);
  if (!modulus) return std::unexpected(std::move(modulus.error()));
  auto exponent = read_der(modulus->rest, kInteger);
  if (!exponent) return std::unexpected(std::move(exponent.error()));

  // DER puts a zero byte ahead of an integer whose top bit is set. Stripping it makes n.size() the
  // true modulus length: a 2048-bit modulus arrives as 257 bytes and counts as 256.
  const auto n = detail::without_leading_zeros(modulus->content);
  if (n.size() < 128 || n.size() > kMaxIntegerBytes) {
    return std::unexpected(invalid_exchange("RSA modulus size is outside the supported range"));
  }
  // Montgomery arithmetic needs an odd modulus; with an even one the exponentiation in
  // encrypt_identity would fail and panic. The size test above ensures there is a last byte to
  // look at.
  if ((n.back() & 1) == 0) return std::unexpected(invalid_exchange("RSA modulus is even"));
  const auto e = detail::without_leading_zeros(exponent->content);
  if (e.size() > kMaxIntegerBytes) return std::unexpected(invalid_exchange("value is wider than the supported group"));
  return RsaPublicKey{{n.begin(), n.end()}, {e.begin(), e.end()}, n.size()};
}

// Builds the identity message, pads it to the length of the modulus and raises it to the public
// exponent. The fresh nonce and random padding make each result differ, even for the same account
// name.
Result<std::vector<std::uint8_t>> encrypt_identity(const RsaPublicKey& key, Bytes account_name) {
  secure::SecretBytes nonce(kNonceSize);
  if (!secure::random_bytes(nonce.span())) return std::unexpected(random_source_failed("SRP client nonce"));
  if (account_name.size() > kMaxAccountName) return std::unexpected(invalid_exchange("account name is too long"));

  // M: u32 identity length, then the identity: u32 name length, name, 00 00 10, nonce.
  const std::size_t identity_length = account_name.size() + 23;
  secure::SecretBytes m(4 + identity_length);
  put_u32(m, 0, static_cast<std::uint32_t>(identity_length));
  put_u32(m, 4, static_cast<std::uint32_t>(account_name.size()));
  std::copy(account_name.begin(), account_name.end(), m.data() + 8);
  std::size_t at = 8 + account_name.size();
  m[at++] = 0;
  m[at++] = 0;
  m[at++] = 0x10;
  std::copy(nonce.span().begin(), nonce.span().end(), m.data() + at);
  nonce.clear();

  const std::size_t k = key.modulus_length;
  // PKCS #1 v1.5 needs 11 bytes besides the message: 00 02, at least eight padding bytes and a 00
  // separator. A 256-byte key thus takes an M of up to 245 bytes, which is a name of up to 218.
  if (k < m.size() + 11) return std::unexpected(invalid_exchange("identity does not fit the server's RSA key"));
  secure::SecretBytes em(k);
  // The leading 00 and the separator before M are never written, so this layout relies on
  // SecretBytes starting out zeroed.
  em[1] = 0x02;
  const auto ps = em.span().subspan(2, k - m.size() - 3);
  if (!secure::random_bytes(ps)) return std::unexpected(random_source_failed("RSA padding"));
  // A zero inside the padding would be taken for the separator and shift the start of the message,
  // so each zero byte is drawn again on its own.
  for (auto& byte : ps) {
    for (int draws = 0; byte == 0; ++draws) {
      if (draws == kMaxZeroRedraws || !secure::random_bytes(std::span(&byte, 1))) {
        return std::unexpected(random_source_failed("RSA padding"));
      }
    }
  }
  std::copy(m.span().begin(), m.span().end(), em.data() + k - m.size());
  m.clear();

  auto ctx = detail::new_ctx();
  auto n = detail::from_bytes(key.modulus);
  auto e = detail::from_bytes(key.exponent);
  auto block = detail::from_bytes(em.span());
  em.clear();
  // Holds for any key made by from_der, as the block starts with 00 and the modulus does not; it
  // guards keys filled in some other way, since RSA can only carry values below n.
  if (BN_cmp(block.get(), n.get()) >= 0) return std::unexpected(invalid_exchange("RSA block is not smaller than the modulus"));
  auto c = detail::new_bn();
  detail::ensure(BN_mod_exp_mont(c.get(), block.get(), e.get(), n.get(), ctx.get(), nullptr));
  std::vector<std::uint8_t> out(k);
  // Left-padded to k, so a result with leading zero bytes still gives a ciphertext of the full key
  // length.
  detail::ensure(BN_bn2binpad(c.get(), out.data(), static_cast<int>(k)) == static_cast<int>(k) ? 1 : 0);
  return out;
}

}  // namespace vnc_engine::apple_srp
