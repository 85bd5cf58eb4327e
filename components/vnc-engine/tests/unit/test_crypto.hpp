// The server side of the sign-in computations, written against OpenSSL directly so that the tests
// check the engine against an implementation of their own.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vnc_test {

inline std::vector<std::uint8_t> ecb(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> in, bool encrypt) {
  std::vector<std::uint8_t> out(in.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  int tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// What a VNC server expects back for `challenge` under `password`.
inline std::vector<std::uint8_t> expected_vnc_response(std::span<const std::uint8_t> challenge, std::string_view password) {
  std::array<std::uint8_t, 24> key{};
  for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(password[i]);
    std::uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>(r | (((b >> bit) & 1) << (7 - bit)));
    key[i] = key[i + 8] = key[i + 16] = r;
  }
  return ecb(EVP_des_ede3_ecb(), key, challenge, true);
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline std::vector<std::uint8_t> fixed(const BIGNUM* value, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  BN_bn2binpad(value, out.data(), static_cast<int>(length));
  return out;
}

// A Diffie-Hellman host over the 1024-bit group of RFC 2409 with generator 2.
class DhHost {
 public:
  DhHost() : p_(BN_get_rfc2409_prime_1024(nullptr)), a_(BN_new()), y_(BN_new()), ctx_(BN_CTX_new()) {
    BN_rand_range(a_.get(), p_.get());
    Bn g(BN_new());
    BN_set_word(g.get(), 2);
    BN_mod_exp(y_.get(), g.get(), a_.get(), p_.get(), ctx_);
  }
  ~DhHost() { BN_CTX_free(ctx_); }

  std::size_t key_length() const { return static_cast<std::size_t>(BN_num_bytes(p_.get())); }
  // Generator, key length, modulus, public value.
  std::vector<std::uint8_t> challenge() const {
    std::vector<std::uint8_t> out = {0, 2, static_cast<std::uint8_t>(key_length() >> 8),
                                     static_cast<std::uint8_t>(key_length())};
    for (const auto& part : {fixed(p_.get(), key_length()), fixed(y_.get(), key_length())}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  struct Credentials {
    std::string user;
    std::string password;
    std::vector<std::uint8_t> aes_key;
  };

  // Undoes the client's answer: 128 encrypted bytes, then its public value.
  Credentials open(std::span<const std::uint8_t> answer) const {
    Bn client(BN_bin2bn(answer.data() + 128, static_cast<int>(key_length()), nullptr));
    Bn shared(BN_new());
    BN_mod_exp(shared.get(), client.get(), a_.get(), p_.get(), ctx_);
    const auto secret = fixed(shared.get(), key_length());
    std::vector<std::uint8_t> key(16);
    unsigned int n = 0;
    EVP_Digest(secret.data(), secret.size(), key.data(), &n, EVP_md5(), nullptr);
    const auto block = ecb(EVP_aes_128_ecb(), key, answer.first(128), false);
    const auto field = [&block](std::size_t at) {
      std::string s;
      for (std::size_t i = at; i < at + 64 && block[i] != 0; ++i) s.push_back(static_cast<char>(block[i]));
      return s;
    };
    return {field(0), field(64), key};
  }

 private:
  Bn p_;
  Bn a_;
  Bn y_;
  BN_CTX* ctx_;
};

}  // namespace vnc_test
