#include "apple_media/hevc.hpp"

namespace apple_media::hevc {

namespace {

std::uint16_t be16(std::span<const std::uint8_t> at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

MediaResult<HevcPayload> parse_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return media_error(MediaErrorKind::truncated("hevc payload header"));
  const std::uint8_t type = nal_type(payload[0]);
  if (type == 48) return Aggregation{.donl = be16(payload.subspan(2)), .body = payload.subspan(4)};
  if (type == 49) {
    if (payload.size() < 5) return media_error(MediaErrorKind::truncated("hevc fragmentation unit"));
    const std::uint8_t fu = payload[2];
    return Fragment{
        .start = (fu & 0x80) != 0,
        .end = (fu & 0x40) != 0,
        .donl = be16(payload.subspan(3)),
        .nal_header = {static_cast<std::uint8_t>((payload[0] & 0x81) | ((fu << 1) & 0x7E)), payload[1]},
        .body = payload.subspan(5),
    };
  }
  return Single{.nal_header = {payload[0], payload[1]}, .donl = be16(payload.subspan(2)), .body = payload.subspan(4)};
}

std::optional<std::uint64_t> pps_id(std::span<const std::uint8_t> pps) {
  if (pps.size() <= 2) return std::nullopt;
  std::uint64_t bits = 0;
  unsigned gathered = 0;
  unsigned zeros = 0;
  for (std::size_t i = 2; i < pps.size() && gathered < 8; ++i) {
    if (zeros >= 2 && pps[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = pps[i] == 0 ? zeros + 1 : 0;
    bits = bits << 8 | pps[i];
    ++gathered;
  }
  const unsigned total = gathered * 8;
  bits <<= 64 - total;  // most significant bit first
  unsigned leading = 0;
  while (leading < total && !(bits >> (63 - leading) & 1)) ++leading;
  if (leading >= 32 || 2 * leading + 1 > total) return std::nullopt;
  const std::uint64_t tail = leading == 0 ? 0 : (bits << (leading + 1)) >> (64 - leading);
  return (std::uint64_t{1} << leading) - 1 + tail;
}

}  // namespace apple_media::hevc
