// What the media benchmarks share: the host's side of SRTP on libsrtp2 with one key for every
// leg, a receiver made without sockets, a stand-in decoder that costs nothing, and the
// receiver's 20 ms and 500 ms ticks driven by the benchmark's own clock.
#pragma once

#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apple_media/srtp.hpp"
#include "vnc_engine/media/media_receiver.hpp"

namespace bench_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes key_blob() {
  Bytes blob(apple_media::srtp::key_blob_size);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return blob;
}

inline srtp_t libsrtp_session(const Bytes& key, srtp_ssrc_type_t type) {
  srtp_init();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = type;
  policy.key = const_cast<unsigned char*>(key.data());
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) std::abort();
  return session;
}

// Protects in place as the host does; the packet grows by its tag.
inline void protect(srtp_t sender, Bytes& packet) {
  int length = static_cast<int>(packet.size());
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok) std::abort();
  packet.resize(static_cast<std::size_t>(length));
}

// Takes every unit and presents it at once.
class FreeVideo final : public media_native::VideoDecoder {
 public:
  apple_media::MediaResult<void> configure(const media_native::ParameterSets&) override { return {}; }
  void set_placement(const media_native::TileLayout&) override {}
  apple_media::MediaResult<void> submit(const media_native::VideoAccessUnit& unit) override {
    if (unit.donl) done_.push_back({*unit.donl, unit.tile});
    return {};
  }
  std::optional<media_native::MediaError> take_error() override { return std::nullopt; }
  void drain_feedback(std::vector<media_native::DecodeFeedback>& out) override {
    out.insert(out.end(), done_.begin(), done_.end());
    done_.clear();
  }

 private:
  std::vector<media_native::DecodeFeedback> done_;
};

class FreeDecoders final : public vnc_engine::media::MediaDecoderFactory {
 public:
  VideoResult video_decoder_with(const vnc_engine::media::StreamGeometry&, vnc_engine::media::VideoCodec) override {
    return std::make_unique<FreeVideo>();
  }
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override { return nullptr; }
};

// A 1920 x 1080 receiver in one tile whose legs all take key_blob(), fed by the caller's calls.
inline auto make_receiver(std::unique_ptr<media_native::AudioDecoder> audio, vnc_engine::media::VideoCodec codec) {
  const Bytes key = key_blob();
  apple_media::offer::MediaOffer keys;
  keys.video_receive_key = secure::SecretBytes(key);
  keys.video_send_key = secure::SecretBytes(key);
  keys.audio_receive_key = secure::SecretBytes(key);
  keys.audio_send_key = secure::SecretBytes(key);
  vnc_engine::media::ReceiverStart start{
      .ports = {.host = {asio::ip::make_address("127.0.0.1"), 5900}, .audio = nullptr, .video = nullptr, .token = {}},
      .layout = {1920, 1080, 1920, 1080, 1}, .keys = keys, .factory = std::make_shared<FreeDecoders>(),
      .audio = std::move(audio), .codec = codec, .executor = {}, .limits = {}};
  return vnc_engine::media::MediaReceiverState::make(start);
}

// The receiver's ticks as its task runs them, at the caller's times in milliseconds.
class ReceiverTicks {
 public:
  void at(vnc_engine::media::MediaReceiverState& receiver, std::uint64_t now) {
    if (now >= next_short_) {
      receiver.tick_short(now);
      next_short_ += 20;
    }
    if (now >= next_long_) {
      receiver.tick_long(now);
      next_long_ += 500;
    }
  }

 private:
  std::uint64_t next_short_ = 0;
  std::uint64_t next_long_ = 0;
};

}  // namespace bench_support
