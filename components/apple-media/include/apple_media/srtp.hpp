// SRTP and SRTCP with AES-256 counter mode and 80-bit HMAC-SHA1 tags, session keys derived from
// the 46-byte keying blobs of the client's own offer.
#pragma once

#include "apple_media/error.hpp"
#include "apple_media/rtp.hpp"
#include "secure/secret.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace apple_media::srtp {

inline constexpr std::size_t key_blob_size = 46;  // 32-byte master key, 14-byte master salt
inline constexpr std::size_t tag_size = 10;

// The AES-256-CM keystream under the master key from the salt with the label in its byte 7.
secure::SecretBytes derive_session_key(std::span<const std::uint8_t> master_key, std::span<const std::uint8_t> master_salt,
                                       std::uint8_t label, std::size_t length);
// XORs the packet keystream for (ssrc, 48-bit index) into `bytes`.
void apply_keystream(std::span<const std::uint8_t> session_key, std::span<const std::uint8_t> session_salt,
                     std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> bytes);

// A 64-index window above the highest index seen.
class ReplayWindow {
 public:
  // Whether `index` is new; records it when it is.
  bool accept(std::uint64_t index);

 private:
  bool initialised_ = false;
  std::uint64_t top_ = 0;
  std::uint64_t bitmap_ = 0;
};

struct StreamState {
  std::uint32_t ssrc = 0;
  bool rollover_valid = false;
  std::uint16_t highest_sequence = 0;
  std::uint32_t rollover_counter = 0;
  ReplayWindow replay{};
  std::uint64_t last_use = 0;
};

struct UnprotectedRtp {
  rtp::RtpHeader header;
  std::size_t payload_start = 0;
  std::size_t payload_end = 0;  // where the tag began
};

// The cipher and MAC contexts of one derived key set; opaque so that callers need no OpenSSL.
class SessionKeys {
 public:
  static MediaResult<SessionKeys> derive(std::span<const std::uint8_t> blob, std::uint8_t first_label);
  SessionKeys(SessionKeys&&) noexcept;
  SessionKeys& operator=(SessionKeys&&) noexcept;
  ~SessionKeys();

  bool tag_matches(std::span<const std::uint8_t> data, std::span<const std::uint8_t> suffix,
                   std::span<const std::uint8_t> tag);
  bool tag(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  bool crypt(std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> bytes);

 private:
  struct Impl;
  explicit SessionKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SrtpReceiver {
 public:
  static constexpr std::size_t max_streams = 64;

  static MediaResult<SrtpReceiver> from_key_blob(std::span<const std::uint8_t> blob);

  // Authenticates, checks replay and decrypts in place.
  MediaResult<UnprotectedRtp> unprotect(std::span<std::uint8_t> packet);

  const std::vector<StreamState>& streams() const { return streams_; }

 private:
  explicit SrtpReceiver(SessionKeys keys) : keys_(std::move(keys)) {}

  SessionKeys keys_;
  std::vector<StreamState> streams_;
  std::uint64_t packet_counter_ = 0;
};

// The extended highest sequence number of an SSRC whose rollover state is known.
std::optional<std::uint32_t> find_stream(const SrtpReceiver& receiver, std::uint32_t ssrc);

class SrtcpReceiver {
 public:
  static constexpr std::size_t max_senders = 64;

  static MediaResult<SrtcpReceiver> from_key_blob(std::span<const std::uint8_t> blob);

  // Authenticates, refuses a replayed index of its sender SSRC, decrypts in place; gives the
  // length of the RTCP compound at the start.
  MediaResult<std::size_t> unprotect(std::span<std::uint8_t> packet);
  // A new stream group starts its senders' indexes afresh.
  void clear_replay() { windows_.clear(); }

 private:
  struct SenderWindow {
    std::uint32_t ssrc = 0;
    ReplayWindow window{};
    std::uint64_t last_use = 0;
  };

  explicit SrtcpReceiver(SessionKeys keys) : keys_(std::move(keys)) {}

  SessionKeys keys_;
  std::vector<SenderWindow> windows_;
  std::uint64_t packet_counter_ = 0;
};

class SrtcpSender {
 public:
  static constexpr std::uint32_t index_limit = 0x80000000u;

  static MediaResult<SrtcpSender> from_key_blob(std::span<const std::uint8_t> blob, bool encrypt);

  // One SRTCP packet with the next index into `out` (cleared first).
  MediaResult<void> protect(std::span<const std::uint8_t> compound, std::vector<std::uint8_t>& out);
  MediaResult<void> protect_with_index(std::span<const std::uint8_t> compound, std::uint32_t index, bool encrypt,
                                       std::vector<std::uint8_t>& out);

  std::uint32_t index() const { return index_; }
  void set_index(std::uint32_t index) { index_ = index; }

 private:
  SrtcpSender(SessionKeys keys, bool encrypt) : keys_(std::move(keys)), encrypt_(encrypt) {}

  SessionKeys keys_;
  bool encrypt_;
  std::uint32_t index_ = 0;
};

}  // namespace apple_media::srtp
