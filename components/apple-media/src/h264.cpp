#include "apple_media/h264.hpp"

#include "bytes.hpp"

#include <cstring>

namespace apple_media::h264 {

namespace {

std::uint16_t be16(std::span<const std::uint8_t> at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

bool box_type_is(std::span<const std::uint8_t> box, const char* type) { return std::memcmp(box.data() + 4, type, 4) == 0; }

// Reads `count` length-prefixed NAL units of `type` from the front of `rest`.
MediaResult<void> read_sets(std::span<const std::uint8_t>& rest, unsigned count, std::uint8_t type,
                            std::vector<std::vector<std::uint8_t>>& out) {
  for (unsigned i = 0; i < count; ++i) {
    if (rest.size() < 2) return media_error(MediaErrorKind::truncated("avcC set length"));
    const std::size_t length = be16(rest);
    if (rest.size() - 2 < length) return media_error(MediaErrorKind::truncated("avcC set body"));
    const auto unit = rest.subspan(2, length);
    if (unit.empty() || (unit[0] & 0x1F) != type) return media_error(MediaErrorKind::malformed("avcC set type"));
    out.emplace_back(unit.begin(), unit.end());
    rest = rest.subspan(2 + length);
  }
  return {};
}

}  // namespace

MediaResult<H264Payload> parse_payload(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return media_error(MediaErrorKind::truncated("h264 payload header"));
  const unsigned type = payload[0] & 0x1F;
  if (type == 18) {
    if (payload.size() < 12) return media_error(MediaErrorKind::truncated("h264 config packet"));
    return Config{payload.subspan(4)};
  }
  if (type == 29) {
    if (payload.size() < 4) return media_error(MediaErrorKind::truncated("h264 fragmentation unit"));
    return Fragment{
        .nal_header = static_cast<std::uint8_t>((payload[0] & 0x60) | (payload[1] & 0x1F)),
        .start = (payload[1] & 0x80) != 0,
        .end = (payload[1] & 0x40) != 0,
        .don = be16(payload.subspan(2)),
        .body = payload.subspan(4),
    };
  }
  if (type < 1 || type > 23) return media_error(MediaErrorKind::malformed("h264 payload type"));
  if (payload.size() < 3) return media_error(MediaErrorKind::truncated("h264 single nal"));
  return Single{.nal_header = payload[0], .don = be16(payload.subspan(1)), .body = payload.subspan(3)};
}

MediaResult<ParameterSets> parse_sample_entry(std::span<const std::uint8_t> body) {
  if (body.size() < 8) return media_error(MediaErrorKind::truncated("iso box header"));
  const std::uint64_t size = bytes::read_be(body.first(4));
  if (size < 8 || size > body.size()) return media_error(MediaErrorKind::malformed("iso box size"));
  if (!box_type_is(body, "avc1")) return media_error(MediaErrorKind::malformed("avc1 sample entry"));
  if (size < 86) return media_error(MediaErrorKind::truncated("avc1 sample entry"));

  auto children = body.subspan(86, size - 86);
  std::span<const std::uint8_t> avcc;
  while (avcc.empty()) {
    if (children.empty()) return media_error(MediaErrorKind::malformed("missing avcC box"));
    if (children.size() < 8) return media_error(MediaErrorKind::truncated("iso box header"));
    const std::uint64_t child = bytes::read_be(children.first(4));
    if (child < 8 || child > children.size()) return media_error(MediaErrorKind::malformed("iso box size"));
    if (box_type_is(children, "avcC")) avcc = children.first(child);
    children = children.subspan(child);
  }

  if (avcc.size() < 14 || avcc[8] != 1) return media_error(MediaErrorKind::malformed("avcC record"));
  ParameterSets sets;
  auto rest = avcc.subspan(14);
  if (auto read = read_sets(rest, avcc[13] & 0x1F, 7, sets.sps); !read) return std::unexpected(read.error());
  if (rest.empty()) return media_error(MediaErrorKind::truncated("avcC count"));
  const unsigned pps_count = rest[0];
  rest = rest.subspan(1);
  if (auto read = read_sets(rest, pps_count, 8, sets.pps); !read) return std::unexpected(read.error());
  if (sets.sps.empty() || sets.pps.empty()) return media_error(MediaErrorKind::malformed("avcC without parameter sets"));
  return sets;
}

}  // namespace apple_media::h264
