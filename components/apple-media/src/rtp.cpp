#include "apple_media/rtp.hpp"

#include "bytes.hpp"

namespace apple_media::rtp {

MediaResult<RtpHeader> parse_header(std::span<const std::uint8_t> packet) {
  if (packet.size() < 12) return media_error(MediaErrorKind::truncated("rtp header"));
  if ((packet[0] & 0xC0) != 0x80) return media_error(MediaErrorKind::malformed("rtp version"));
  std::uint64_t offset = 12 + 4u * (packet[0] & 0x0F);
  if (packet.size() < offset) return media_error(MediaErrorKind::truncated("rtp csrc list"));
  if (packet[0] & 0x10) {
    if (packet.size() - offset < 4) return media_error(MediaErrorKind::truncated("rtp extension header"));
    const std::uint64_t words = bytes::read_be(packet.subspan(offset + 2, 2));
    if (packet.size() - offset - 4 < 4 * words) return media_error(MediaErrorKind::truncated("rtp extension body"));
    offset += 4 + 4 * words;
  }
  return RtpHeader{
      .payload_offset = offset,
      .timestamp = static_cast<std::uint32_t>(bytes::read_be(packet.subspan(4, 4))),
      .ssrc = static_cast<std::uint32_t>(bytes::read_be(packet.subspan(8, 4))),
      .sequence = static_cast<std::uint16_t>(bytes::read_be(packet.subspan(2, 2))),
      .payload_type = static_cast<std::uint8_t>(packet[1] & 0x7F),
      .padding = (packet[0] & 0x20) != 0,
      .marker = (packet[1] & 0x80) != 0,
  };
}

MediaResult<std::span<const std::uint8_t>> strip_padding(const RtpHeader& header, std::span<const std::uint8_t> payload) {
  if (!header.padding) return payload;
  if (payload.empty()) return media_error(MediaErrorKind::truncated("rtp padding"));
  const std::size_t n = payload.back();
  if (n == 0 || n > payload.size()) return media_error(MediaErrorKind::malformed("rtp padding length"));
  return payload.first(payload.size() - n);
}

}  // namespace apple_media::rtp
