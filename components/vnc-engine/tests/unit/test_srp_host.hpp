// The host side of the Apple SRP sign-in, on OpenSSL alone: its RSA key opens the identity, its
// verifier answers the client's public value, it checks the client's evidence and returns its
// own proof. Messages are laid out here byte by byte, not with the engine's builders.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/srp.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "scripted_server.hpp"
#include "test_crypto.hpp"

namespace vnc_test {

// The checked-in 2048-bit key of the scripted host.
inline EVP_PKEY* srp_host_key() {
  // The key is loaded on the first call and shared by later ones for the life of the process, so
  // callers must not free it. If loading throws, the static stays uninitialised and the next call
  // tries again.
  static EVP_PKEY* key = [] {
    FILE* file = std::fopen(VNC_TEST_DATA_DIR "/srp_host_key.pem", "r");
    if (!file) throw std::runtime_error("srp_host_key.pem is missing");
    EVP_PKEY* loaded = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!loaded) throw std::runtime_error("srp_host_key.pem does not load");
    return loaded;
  }();
  return key;
}

// The parts are joined with nothing between them, so a hash matches the client's only when each
// part has the agreed width. An empty list gives the digest of no bytes.
inline Bytes sha512_of(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  Bytes out(64);
  unsigned int n = 0;
  EVP_Digest(all.data(), all.size(), out.data(), &n, EVP_sha512(), nullptr);
  return out;
}

// BN_bn2bin writes big-endian without leading zeros, so a generator of 2 becomes one byte. Values
// that go into a hash pass through fixed() with the modulus's width instead.
inline Bytes bn_bytes(const BIGNUM* b) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// Kind 0, step 2, with a block holding `payload`.
inline Bytes srp_step_message(const Bytes& payload) {
  // The block length counts the 4-byte size field in front of the payload too. A 72-byte payload
  // gives a block length of 76, a body of 2 + 2 + 2 + 4 + 72 = 82 bytes and an outer length of 82.
  const Bytes body = cat({u16(0), u16(2), u16(static_cast<std::uint16_t>(payload.size() + 4)),
                          u32(static_cast<std::uint32_t>(payload.size())), payload});
  return cat({u32(static_cast<std::uint32_t>(body.size())), body});
}
// The same kind and step as srp_step_message, but with a block length of 0 and nothing behind it,
// so only 6 bytes follow the length field.
inline const Bytes kSrpRejected = {0, 0, 0, 6, 0, 0, 0, 2, 0, 0};

// One sign-in seen from the host. challenge() has to run before check_evidence(), which needs the
// b, B and v it stores; proof() and wrapping_key() in turn need the session key that
// check_evidence() derives.
class SrpHost {
 public:
  // The values as they go on the wire. It holds copies, so a test can alter a field before
  // challenge_message() while check_evidence() still computes with the host's own numbers.
  struct Challenge {
    Bytes modulus;
    Bytes generator;
    Bytes salt;
    Bytes server_public;
    std::uint64_t iterations = 0;
    std::string options;
  };

  SrpHost(std::string password, std::uint64_t iterations, const char* group = "2048")
      : password_(std::move(password)), iterations_(iterations), ctx_(BN_CTX_new()) {
    // The library's own table of SRP groups, not ours; it is marked deprecated but still there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const SRP_gN* gn = SRP_get_default_gN(group);
#pragma GCC diagnostic pop
    // The group comes from the library's static table, so the host keeps duplicates it may own and
    // release.
    n_.reset(BN_dup(gn->N));
    g_.reset(BN_dup(gn->g));
    salt_.resize(16);
    RAND_bytes(salt_.data(), 16);
  }
  ~SrpHost() { BN_CTX_free(ctx_); }

  // i2d_PUBKEY allocates the buffer itself because der starts as null, so it must go back through
  // OPENSSL_free. The 6 in the length covers the 2-byte field and the 4-byte key size.
  Bytes public_key_message() const {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(srp_host_key(), &der);
    const Bytes key(der, der + length);
    OPENSSL_free(der);
    return cat({u32(static_cast<std::uint32_t>(6 + key.size())), u16(1), u32(static_cast<std::uint32_t>(key.size())), key});
  }

  // The account name inside a 654-byte identity message, or a text saying what was wrong.
  std::string open_identity(const Bytes& message) const {
    // The size is 14 bytes of head, 256 of RSA ciphertext and 384 that are not looked at here.
    // Bytes 12 and 13 read as big-endian 256, the ciphertext width of a 2048-bit key.
    if (message.size() != 654 || message[13] != 0 || message[12] != 1) return "identity head";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(srp_host_key(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes plain(256);
    // Goes in as the buffer's capacity and comes back as the length of the decrypted text.
    std::size_t length = plain.size();
    const int ok = EVP_PKEY_decrypt(ctx, plain.data(), &length, message.data() + 14, 256);
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1) return "identity does not decrypt";
    plain.resize(length);
    // The name length sits at bytes 4 to 7 and the name starts at 8, with 19 bytes after it. A
    // 5-byte name therefore needs exactly 4 + 5 + 23 = 32 bytes.
    const std::size_t name_length = (plain[4] << 24) | (plain[5] << 16) | (plain[6] << 8) | plain[7];
    if (plain.size() != 4 + name_length + 23) return "identity length";
    // The leading "=" tells a name, even an empty one, from the error texts above.
    return "=" + std::string(plain.begin() + 8, plain.begin() + 8 + static_cast<std::ptrdiff_t>(name_length));
  }

  // The honest challenge: B = k*v + g^b mod N.
  Challenge challenge() {
    Bn x = password_secret();
    Bn v(BN_new());
    BN_mod_exp(v.get(), g_.get(), x.get(), n_.get(), ctx_);
    b_.reset(BN_new());
    BN_rand(b_.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    Bn gb(BN_new());
    BN_mod_exp(gb.get(), g_.get(), b_.get(), n_.get(), ctx_);
    Bn kv(BN_new());
    BN_mod_mul(kv.get(), k().get(), v.get(), n_.get(), ctx_);
    b_public_.reset(BN_new());
    BN_mod_add(b_public_.get(), kv.get(), gb.get(), n_.get(), ctx_);
    // check_evidence() raises v to u later, so it is kept; the move comes after its last use here.
    v_ = std::move(v);
    return {bn_bytes(n_.get()), bn_bytes(g_.get()), salt_, bn_bytes(b_public_.get()), iterations_, "mda=SHA-512"};
  }

  // Modulus, generator, server public value and options carry 16-bit lengths, the salt an 8-bit
  // one. The iteration count is 8 bytes, highest first.
  static Bytes challenge_message(const Challenge& c) {
    Bytes iterations(8);
    for (int i = 0; i < 8; ++i) iterations[i] = static_cast<std::uint8_t>(c.iterations >> (56 - 8 * i));
    const auto field16 = [](const Bytes& b) { return cat({u16(static_cast<std::uint16_t>(b.size())), b}); };
    return srp_step_message(cat({{0}, field16(c.modulus), field16(c.generator),
                                 cat({{static_cast<std::uint8_t>(c.salt.size())}, c.salt}), field16(c.server_public),
                                 iterations, field16(text(c.options))}));
  }

  // Reads the evidence message's fields; "" when the client's M1 is the one this host expects.
  std::string check_evidence(const Bytes& message) {
    // The four fields start at byte 18, and their length prefixes alone take 2 + 1 + 2 + 1 = 6
    // bytes.
    if (message.size() < 18 + 6) return "evidence too short";
    std::size_t at = 18;
    // Each call moves `at` past one field, so the calls below must keep the message's order and
    // prefix widths.
    const auto take = [&](std::size_t width) {
      std::size_t length = width == 2 ? (message[at] << 8) | message[at + 1] : message[at];
      Bytes field(message.begin() + static_cast<std::ptrdiff_t>(at + width),
                  message.begin() + static_cast<std::ptrdiff_t>(at + width + length));
      at += width + length;
      return field;
    };
    const Bytes a = take(2);
    const Bytes m1 = take(1);
    options_echo_ = take(2);
    iv_ = take(1);
    if (message.size() != at + 384) return "evidence trailer";
    const std::size_t width = static_cast<std::size_t>(BN_num_bytes(n_.get()));
    Bn a_bn(BN_bin2bn(a.data(), static_cast<int>(a.size()), nullptr));
    pad_a_ = fixed(a_bn.get(), width);
    const Bytes pad_b = fixed(b_public_.get(), width);
    const Bytes u_hash = sha512_of({pad_a_, pad_b});
    Bn u(BN_bin2bn(u_hash.data(), 64, nullptr));
    Bn vu(BN_new());
    // The host's form of the shared secret is S = (A * v^u)^b mod N, where u is the hash of both
    // public values at full width. It equals the client's S only if both started from the same
    // password.
    BN_mod_exp(vu.get(), v_.get(), u.get(), n_.get(), ctx_);
    Bn base(BN_new());
    BN_mod_mul(base.get(), a_bn.get(), vu.get(), n_.get(), ctx_);
    Bn s(BN_new());
    BN_mod_exp(s.get(), base.get(), b_.get(), n_.get(), ctx_);
    session_key_ = sha512_of({fixed(s.get(), width)});
    Bytes hng = sha512_of({fixed(n_.get(), width)});
    const Bytes hg = sha512_of({fixed(g_.get(), width)});
    for (std::size_t i = 0; i < 64; ++i) hng[i] ^= hg[i];
    // H(N) xor H(g), the hash of an empty account name, the salt, A, B and the session key. The
    // name stays out here just as it does in password_secret().
    const Bytes expected = sha512_of({hng, sha512_of({}), salt_, pad_a_, pad_b, session_key_});
    m1_ = m1;
    return m1 == expected ? "" : "M1 does not match";
  }

  // Built over the M1 the client sent, so it is meaningful only after check_evidence() has got as
  // far as comparing it.
  Bytes proof() const { return sha512_of({pad_a_, m1_, session_key_}); }
  static Bytes proof_message(const Bytes& proof) {
    return srp_step_message(cat({{static_cast<std::uint8_t>(proof.size())}, proof, {0}, u16(0), u32(0)}));
  }
  // What both sides wrap the record keys with.
  Bytes wrapping_key() const {
    Bytes digest(32);
    unsigned int n = 0;
    EVP_Digest(session_key_.data(), session_key_.size(), digest.data(), &n, EVP_sha256(), nullptr);
    digest.resize(16);
    return digest;
  }
  const Bytes& iv() const { return iv_; }
  const Bytes& options_echo() const { return options_echo_; }

 private:
  // The SRP-6a multiplier: the hash of N and g, both at the modulus's width, read as a big-endian
  // number.
  Bn k() const {
    const std::size_t width = static_cast<std::size_t>(BN_num_bytes(n_.get()));
    const Bytes h = sha512_of({fixed(n_.get(), width), fixed(g_.get(), width)});
    return Bn(BN_bin2bn(h.data(), 64, nullptr));
  }
  // The password goes through PBKDF2 first, and the 128 derived bytes take its place in x =
  // H(salt, H(":" and them)). PBKDF2 takes the count as an int, so iterations_ must fit one.
  Bn password_secret() const {
    Bytes dk(128);
    PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()), salt_.data(), static_cast<int>(salt_.size()),
                      static_cast<int>(iterations_), EVP_sha512(), 128, dk.data());
    const Bytes x = sha512_of({salt_, sha512_of({text(":"), dk})});
    return Bn(BN_bin2bn(x.data(), 64, nullptr));
  }

  std::string password_;
  std::uint64_t iterations_;
  BN_CTX* ctx_;
  Bn n_, g_, b_, b_public_, v_;
  Bytes salt_, pad_a_, m1_, session_key_, iv_, options_echo_;
};

// One whole client message whose first four bytes give the length of the rest.
inline Bytes read_length_prefixed(asio::ip::tcp::socket& socket) {
  // The length field stays in front of the returned message, so offsets count from its first byte:
  // a length of 650 yields the 654 bytes open_identity() asks for.
  Bytes head(4);
  asio::read(socket, asio::buffer(head));
  const std::size_t rest = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  if (rest > 65536) throw std::runtime_error("client message too long");
  Bytes body(rest);
  asio::read(socket, asio::buffer(body));
  return cat({head, body});
}

}  // namespace vnc_test
