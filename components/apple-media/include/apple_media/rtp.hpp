// The fixed RTP header and RTP padding of the media datagrams.
#pragma once

#include "apple_media/error.hpp"

#include <cstdint>
#include <span>

namespace apple_media::rtp {

struct RtpHeader {
  std::uint64_t payload_offset = 12;  // past the CSRCs and the extension
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint16_t sequence = 0;
  std::uint8_t payload_type = 0;
  bool padding = false;
  bool marker = false;

  friend bool operator==(const RtpHeader&, const RtpHeader&) = default;
};

MediaResult<RtpHeader> parse_header(std::span<const std::uint8_t> packet);

// The payload without its padding; `payload` ends where the packet's tag began.
MediaResult<std::span<const std::uint8_t>> strip_padding(const RtpHeader& header, std::span<const std::uint8_t> payload);

}  // namespace apple_media::rtp
