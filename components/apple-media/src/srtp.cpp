#include "apple_media/srtp.hpp"

#include "bytes.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace apple_media::srtp {

namespace {

constexpr std::size_t master_key_size = 32;
constexpr std::size_t salt_size = 14;
constexpr std::size_t auth_key_size = 20;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacFree>;

// XORs AES-256-CTR keystream from `iv` into `bytes` with a context already keyed.
bool ctr_xor(EVP_CIPHER_CTX* ctx, const std::array<std::uint8_t, 16>& iv, std::span<std::uint8_t> bytes) {
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data()) != 1) return false;
  int written = 0;
  return bytes.empty() ||
         EVP_EncryptUpdate(ctx, bytes.data(), &written, bytes.data(), static_cast<int>(bytes.size())) == 1;
}

CipherCtx keyed_ctr(std::span<const std::uint8_t> key) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), nullptr) != 1) return nullptr;
  return ctx;
}

std::array<std::uint8_t, 16> packet_iv(std::span<const std::uint8_t> salt, std::uint32_t ssrc, std::uint64_t index) {
  std::array<std::uint8_t, 16> iv{};
  std::copy_n(salt.begin(), salt_size, iv.begin());
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<std::uint8_t>(index >> (40 - 8 * i));
  return iv;
}

}  // namespace

secure::SecretBytes derive_session_key(std::span<const std::uint8_t> master_key, std::span<const std::uint8_t> master_salt,
                                       std::uint8_t label, std::size_t length) {
  std::array<std::uint8_t, 16> iv{};
  std::copy_n(master_salt.begin(), std::min(master_salt.size(), salt_size), iv.begin());
  iv[7] ^= label;
  secure::SecretBytes out(length);
  const CipherCtx ctx = keyed_ctr(master_key);
  if (!ctx || !ctr_xor(ctx.get(), iv, out.span())) out = secure::SecretBytes(length);
  OPENSSL_cleanse(iv.data(), iv.size());
  return out;
}

void apply_keystream(std::span<const std::uint8_t> session_key, std::span<const std::uint8_t> session_salt,
                     std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> bytes) {
  const CipherCtx ctx = keyed_ctr(session_key);
  if (ctx) ctr_xor(ctx.get(), packet_iv(session_salt, ssrc, index), bytes);
}

bool ReplayWindow::accept(std::uint64_t index) {
  if (!initialised_) {
    initialised_ = true;
    top_ = index;
    bitmap_ = 1;
    return true;
  }
  if (index > top_) {
    const std::uint64_t shift = index - top_;
    bitmap_ = shift < 64 ? bitmap_ << shift : 0;
    bitmap_ |= 1;
    top_ = index;
    return true;
  }
  const std::uint64_t behind = top_ - index;
  if (behind > 63 || (bitmap_ >> behind & 1)) return false;
  bitmap_ |= std::uint64_t{1} << behind;
  return true;
}

struct SessionKeys::Impl {
  CipherCtx cipher;
  MacCtx mac;
  secure::SecretBytes salt;
};

SessionKeys::SessionKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionKeys::SessionKeys(SessionKeys&&) noexcept = default;
SessionKeys& SessionKeys::operator=(SessionKeys&&) noexcept = default;
SessionKeys::~SessionKeys() = default;

MediaResult<SessionKeys> SessionKeys::derive(std::span<const std::uint8_t> blob, std::uint8_t first_label) {
  if (blob.size() != key_blob_size) return media_error(MediaErrorKind::malformed("srtp key blob"));
  const auto master_key = blob.first(master_key_size);
  const auto master_salt = blob.subspan(master_key_size, salt_size);
  const auto encryption = derive_session_key(master_key, master_salt, first_label, master_key_size);
  const auto authentication = derive_session_key(master_key, master_salt, first_label + 1, auth_key_size);
  auto impl = std::make_unique<Impl>();
  impl->salt = derive_session_key(master_key, master_salt, first_label + 2, salt_size);
  impl->cipher = keyed_ctr(encryption.span());

  const std::unique_ptr<EVP_MAC, MacFree> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (hmac) impl->mac.reset(EVP_MAC_CTX_new(hmac.get()));
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  if (!impl->cipher || !impl->mac ||
      EVP_MAC_init(impl->mac.get(), authentication.data(), authentication.size(), params) != 1)
    return media_error(MediaErrorKind::malformed("srtp key blob"));
  return SessionKeys(std::move(impl));
}

bool SessionKeys::tag(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 20> digest{};
  std::size_t length = 0;
  // A null key re-initialises with the key already set.
  const bool ok = EVP_MAC_init(impl_->mac.get(), nullptr, 0, nullptr) == 1 &&
                  EVP_MAC_update(impl_->mac.get(), data.data(), data.size()) == 1 &&
                  EVP_MAC_final(impl_->mac.get(), digest.data(), &length, digest.size()) == 1;
  std::copy_n(digest.begin(), tag_size, out.begin());
  return ok;
}

bool SessionKeys::tag_matches(std::span<const std::uint8_t> data, std::span<const std::uint8_t> suffix,
                              std::span<const std::uint8_t> tag) {
  std::array<std::uint8_t, 20> digest{};
  std::size_t length = 0;
  const bool ok = EVP_MAC_init(impl_->mac.get(), nullptr, 0, nullptr) == 1 &&
                  EVP_MAC_update(impl_->mac.get(), data.data(), data.size()) == 1 &&
                  (suffix.empty() || EVP_MAC_update(impl_->mac.get(), suffix.data(), suffix.size()) == 1) &&
                  EVP_MAC_final(impl_->mac.get(), digest.data(), &length, digest.size()) == 1;
  return ok && CRYPTO_memcmp(digest.data(), tag.data(), tag_size) == 0;
}

bool SessionKeys::crypt(std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> bytes) {
  return ctr_xor(impl_->cipher.get(), packet_iv(impl_->salt.span(), ssrc, index), bytes);
}

MediaResult<SrtpReceiver> SrtpReceiver::from_key_blob(std::span<const std::uint8_t> blob) {
  auto keys = SessionKeys::derive(blob, 0x00);
  if (!keys) return std::unexpected(keys.error());
  return SrtpReceiver(std::move(*keys));
}

MediaResult<UnprotectedRtp> SrtpReceiver::unprotect(std::span<std::uint8_t> packet) {
  const auto header = rtp::parse_header(packet);
  if (!header) return std::unexpected(header.error());
  if (packet.size() < tag_size || packet.size() - tag_size < header->payload_offset)
    return media_error(MediaErrorKind::truncated("srtp packet"));
  const std::size_t tag_at = packet.size() - tag_size;
  const auto authenticated = packet.first(tag_at);
  const auto tag = packet.subspan(tag_at);
  const std::uint16_t sequence = header->sequence;

  auto entry = std::find_if(streams_.begin(), streams_.end(), [&](const StreamState& s) { return s.ssrc == header->ssrc; });
  std::array<std::uint32_t, 3> candidates{0, 1, 0};
  std::size_t candidate_count = 2;
  if (entry != streams_.end() && entry->rollover_valid) {
    const std::uint32_t roc = entry->rollover_counter;
    const std::uint16_t s_l = entry->highest_sequence;
    std::uint32_t guess = roc;
    if (s_l < 32768 && sequence > s_l && sequence - s_l > 32768) guess = roc - 1;
    else if (s_l >= 32768 && s_l - 32768 > sequence) guess = roc + 1;
    candidates = {guess, guess + 1, guess - 1};
    candidate_count = 3;
  }
  std::optional<std::uint32_t> winner;
  for (std::size_t i = 0; i < candidate_count && !winner; ++i) {
    std::array<std::uint8_t, 4> roc_bytes{};
    for (int b = 0; b < 4; ++b) roc_bytes[b] = static_cast<std::uint8_t>(candidates[i] >> (24 - 8 * b));
    if (keys_.tag_matches(authenticated, roc_bytes, tag)) winner = candidates[i];
  }
  if (!winner) return media_error(MediaErrorKind::authentication_failed());

  ++packet_counter_;
  if (entry == streams_.end()) {
    if (streams_.size() >= max_streams) {
      auto oldest = std::min_element(streams_.begin(), streams_.end(),
                                     [](const StreamState& a, const StreamState& b) { return a.last_use < b.last_use; });
      *oldest = streams_.back();
      streams_.pop_back();
    }
    streams_.push_back(StreamState{.ssrc = header->ssrc});
    entry = streams_.end() - 1;
  }
  entry->last_use = packet_counter_;

  const std::uint64_t index = std::uint64_t{*winner} << 16 | sequence;
  if (!entry->replay.accept(index)) return media_error(MediaErrorKind::replay());
  if (!entry->rollover_valid ||
      (std::uint64_t{entry->rollover_counter} << 16 | entry->highest_sequence) < index) {
    entry->rollover_counter = *winner;
    entry->highest_sequence = sequence;
    entry->rollover_valid = true;
  }
  const std::size_t start = static_cast<std::size_t>(header->payload_offset);
  if (!keys_.crypt(header->ssrc, index, packet.subspan(start, tag_at - start)))
    return media_error(MediaErrorKind::authentication_failed());
  return UnprotectedRtp{*header, start, tag_at};
}

std::optional<std::uint32_t> find_stream(const SrtpReceiver& receiver, std::uint32_t ssrc) {
  for (const auto& stream : receiver.streams()) {
    if (stream.ssrc != ssrc) continue;
    if (!stream.rollover_valid) return std::nullopt;
    return (stream.rollover_counter % 65536) * 65536 + stream.highest_sequence;
  }
  return std::nullopt;
}

MediaResult<SrtcpReceiver> SrtcpReceiver::from_key_blob(std::span<const std::uint8_t> blob) {
  auto keys = SessionKeys::derive(blob, 0x03);
  if (!keys) return std::unexpected(keys.error());
  return SrtcpReceiver(std::move(*keys));
}

MediaResult<std::size_t> SrtcpReceiver::unprotect(std::span<std::uint8_t> packet) {
  const std::size_t n = packet.size();
  if (n < 22) return media_error(MediaErrorKind::truncated("srtcp packet"));
  if (!keys_.tag_matches(packet.first(n - tag_size), {}, packet.subspan(n - tag_size)))
    return media_error(MediaErrorKind::authentication_failed());
  const auto word = static_cast<std::uint32_t>(bytes::read_be(packet.subspan(n - 14, 4)));
  const std::uint32_t index = word & 0x7FFFFFFF;
  const auto ssrc = static_cast<std::uint32_t>(bytes::read_be(packet.subspan(4, 4)));

  ++packet_counter_;
  auto sender = std::find_if(windows_.begin(), windows_.end(), [&](const SenderWindow& w) { return w.ssrc == ssrc; });
  if (sender == windows_.end()) {
    if (windows_.size() >= max_senders) {
      auto oldest = std::min_element(windows_.begin(), windows_.end(),
                                     [](const SenderWindow& a, const SenderWindow& b) { return a.last_use < b.last_use; });
      *oldest = windows_.back();
      windows_.pop_back();
    }
    windows_.push_back({.ssrc = ssrc});
    sender = windows_.end() - 1;
  }
  sender->last_use = packet_counter_;
  if (!sender->window.accept(index)) return media_error(MediaErrorKind::replay());

  if ((word & 0x80000000u) && !keys_.crypt(ssrc, index, packet.subspan(8, n - 14 - 8)))
    return media_error(MediaErrorKind::authentication_failed());
  return n - 14;
}

MediaResult<SrtcpSender> SrtcpSender::from_key_blob(std::span<const std::uint8_t> blob, bool encrypt) {
  auto keys = SessionKeys::derive(blob, 0x03);
  if (!keys) return std::unexpected(keys.error());
  return SrtcpSender(std::move(*keys), encrypt);
}

MediaResult<void> SrtcpSender::protect(std::span<const std::uint8_t> compound, std::vector<std::uint8_t>& out) {
  if (index_ >= index_limit) return media_error(MediaErrorKind::overflow("srtcp index"));
  auto result = protect_with_index(compound, index_, encrypt_, out);
  if (result) ++index_;
  return result;
}

MediaResult<void> SrtcpSender::protect_with_index(std::span<const std::uint8_t> compound, std::uint32_t index,
                                                  bool encrypt, std::vector<std::uint8_t>& out) {
  const std::size_t m = compound.size();
  if (m <= 7) return media_error(MediaErrorKind::malformed("rtcp compound"));
  if (index >= index_limit) return media_error(MediaErrorKind::overflow("srtcp index"));
  out.assign(compound.begin(), compound.end());
  std::uint32_t word = index;
  if (encrypt) {
    const auto ssrc = static_cast<std::uint32_t>(bytes::read_be(compound.subspan(4, 4)));
    if (!keys_.crypt(ssrc, index, std::span(out).subspan(8))) return media_error(MediaErrorKind::malformed("rtcp compound"));
    word |= 0x80000000u;
  }
  bytes::put_be(out, word, 4);
  out.resize(m + 4 + tag_size);
  if (!keys_.tag(std::span(out).first(m + 4), std::span(out).subspan(m + 4)))
    return media_error(MediaErrorKind::malformed("rtcp compound"));
  return {};
}

}  // namespace apple_media::srtp
