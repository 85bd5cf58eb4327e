// Host SRTP and SRTCP: each input is a mode byte and length-prefixed packets for one receiver.
// Every packet gets a valid tag under fixed keys first, so that the replay, rollover and
// decryption paths are reached and not only the tag check.
#include "apple_media/srtp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

std::array<std::uint8_t, apple_media::srtp::key_blob_size> fixed_blob() {
  std::array<std::uint8_t, apple_media::srtp::key_blob_size> blob{};
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const auto blob = fixed_blob();
  const bool rtcp = data[0] & 1;
  const bool tag_it = data[0] & 2;
  auto rtp_receiver = apple_media::srtp::SrtpReceiver::from_key_blob(blob);
  auto rtcp_receiver = apple_media::srtp::SrtcpReceiver::from_key_blob(blob);
  auto rtp_tagger = apple_media::srtp::SessionKeys::derive(blob, 0x00);
  auto rtcp_tagger = apple_media::srtp::SessionKeys::derive(blob, 0x03);
  if (!rtp_receiver || !rtcp_receiver || !rtp_tagger || !rtcp_tagger) __builtin_trap();

  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> packet;
  while (!rest.empty()) {
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    packet.assign(rest.begin() + 1, rest.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(1 + length);
    if (tag_it) {
      // The tag for a rollover counter of 0, the first candidate of a new stream.
      std::vector<std::uint8_t> authenticated = packet;
      if (!rtcp) authenticated.insert(authenticated.end(), 4, 0);
      std::array<std::uint8_t, apple_media::srtp::tag_size> tag{};
      (rtcp ? *rtcp_tagger : *rtp_tagger).tag(authenticated, tag);
      packet.insert(packet.end(), tag.begin(), tag.end());
    }
    if (rtcp) {
      const auto compound = rtcp_receiver->unprotect(packet);
      if (compound && *compound > packet.size()) __builtin_trap();
    } else {
      const auto unprotected = rtp_receiver->unprotect(packet);
      if (unprotected && (unprotected->payload_start > unprotected->payload_end || unprotected->payload_end > packet.size()))
        __builtin_trap();
    }
  }
  return 0;
}
