// The RFB protocol version and its 12-byte banner "RFB xxx.yyy\n".
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace rfb_protocol {
class ProtocolError;
}

namespace rfb_protocol::types {

inline constexpr std::size_t kVersionBannerSize = 12;

struct RfbVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  // Reads the banner from the bytes received so far; NeedMoreInput while fewer than 12.
  static std::expected<RfbVersion, ProtocolError> parse(std::span<const std::uint8_t> bytes);
  // Each number is capped at 999 so it fits its three digits.
  static std::array<std::uint8_t, kVersionBannerSize> banner(std::uint16_t major, std::uint16_t minor);

  friend bool operator==(const RfbVersion&, const RfbVersion&) = default;
  friend auto operator<=>(const RfbVersion&, const RfbVersion&) = default;
};

// "3.008": the minor number always has three digits.
std::string to_string(const RfbVersion& version);

}  // namespace rfb_protocol::types

template <>
struct fmt::formatter<rfb_protocol::types::RfbVersion> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const rfb_protocol::types::RfbVersion& version, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(rfb_protocol::types::to_string(version), ctx);
  }
};
