// The host side of the Apple encrypted record layer, on OpenSSL alone: a rekey wrapped under the
// sign-in key, records sealed (or forged) towards the client, and the client's records opened.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "scripted_server.hpp"
#include "test_crypto.hpp"

namespace vnc_test {

inline Bytes sha1_of(const Bytes& bytes) {
  Bytes out(20);
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha1(), nullptr);
  return out;
}

inline Bytes cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One direction of records under one key set.
class RecordStream {
 public:
  RecordStream(Bytes key, Bytes chain) : key_(std::move(key)), chain_(std::move(chain)) {}

  // A record of `payload` with random padding. `declared` replaces the payload length field.
  Bytes seal(const Bytes& payload, std::optional<std::uint16_t> declared = std::nullopt, std::size_t length = 0) {
    const std::size_t l = length != 0 ? length : (payload.size() + 22 + 15) / 16 * 16;
    Bytes body = cat({u16(declared.value_or(static_cast<std::uint16_t>(payload.size()))), payload});
    Bytes padding(l - 20 - body.size());
    RAND_bytes(padding.data(), static_cast<int>(padding.size()));
    body = cat({body, padding});
    const Bytes plain = cat({body, sha1_of(cat({u32(sequence_++), body}))});
    const Bytes cipher = cbc(key_, chain_, plain, true);
    chain_.assign(cipher.end() - 16, cipher.end());
    return cat({u16(static_cast<std::uint16_t>(l)), cipher});
  }

  // `bytes` cut into records of at most `cut` payload bytes each.
  Bytes seal_all(const Bytes& bytes, std::size_t cut) {
    Bytes out;
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
      const std::size_t n = std::min(cut, bytes.size() - at);
      out = cat({out, seal(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + n)))});
    }
    return out;
  }

  // Reads one record from the client and returns its payload, or throws when it does not open.
  Bytes open_from(asio::ip::tcp::socket& socket) {
    Bytes head(2);
    asio::read(socket, asio::buffer(head));
    Bytes cipher((head[0] << 8) | head[1]);
    asio::read(socket, asio::buffer(cipher));
    const Bytes plain = cbc(key_, chain_, cipher, false);
    chain_.assign(cipher.end() - 16, cipher.end());
    const Bytes body(plain.begin(), plain.end() - 20);
    if (sha1_of(cat({u32(sequence_++), body})) != Bytes(plain.end() - 20, plain.end())) {
      throw std::runtime_error("a client record failed its digest");
    }
    const std::size_t p = (plain[0] << 8) | plain[1];
    return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(p));
  }

 private:
  Bytes key_;
  Bytes chain_;
  std::uint32_t sequence_ = 0;
};

// The host's key set of one rekey: K and V, and the update that carries them wrapped.
struct Rekey {
  Bytes key = random_block();
  Bytes chain = random_block();

  static Bytes random_block() {
    Bytes b(16);
    RAND_bytes(b.data(), 16);
    return b;
  }
  // A FramebufferUpdate with the one rekey rectangle (encoding 1103).
  Bytes update(const Bytes& wrapping_key) const {
    const Bytes wrapped = ecb(EVP_aes_128_ecb(), wrapping_key, cat({key, chain}), true);
    return cat({{0, 0}, u16(1), u16(0), u16(0), u16(0), u16(0), u32(1103), u32(0), wrapped});
  }
  RecordStream to_client() const { return {key, chain}; }
  RecordStream from_client() const { return {key, chain}; }
  // The input events' key after this rekey: K itself.
  const Bytes& input_key() const { return key; }
};

inline const Bytes kRekeyAcknowledgement = {0x12, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01};

// A raw update of one `width` x `height` rectangle in 32-bit pixels of `colour` (0xRRGGBB).
inline Bytes raw_paint(std::uint16_t width, std::uint16_t height, std::uint32_t colour) {
  Bytes pixels;
  pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                 static_cast<std::uint8_t>(colour >> 16), 0});
  }
  return cat({{0, 0}, u16(1), u16(0), u16(0), u16(width), u16(height), u32(0), pixels});
}

// Reads clear client bytes up to and including the rekey acknowledgement.
inline std::string skip_to_acknowledgement(asio::ip::tcp::socket& socket) {
  Bytes window;
  for (std::size_t read = 0; read < 1 << 20; ++read) {
    std::uint8_t b = 0;
    asio::read(socket, asio::buffer(&b, 1));
    window.push_back(b);
    if (window.size() > kRekeyAcknowledgement.size()) window.erase(window.begin());
    if (window == kRekeyAcknowledgement) return "";
  }
  return "no rekey acknowledgement";
}

// The Diffie-Hellman sign-in up to `init` (ServerInit); its AES key, kept in `key`, wraps the
// rekeys.
inline std::vector<Step> dh_until_init(std::shared_ptr<Bytes> key, Bytes init) {
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}),
          custom([key](asio::ip::tcp::socket& socket) -> std::string {
            DhHost host;
            asio::write(socket, asio::buffer(host.challenge()));
            Bytes answer(128 + host.key_length());
            asio::read(socket, asio::buffer(answer));
            *key = host.open(answer).aes_key;
            return "";
          }),
          send(u32(0)), skip(1), send(std::move(init))};
}

}  // namespace vnc_test
