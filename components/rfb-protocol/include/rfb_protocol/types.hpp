// Shared wire vocabulary of the RFB codec: the pixel format and its conversion to framebuffer
// pixels, and the Apple additions to the handshake (ServerInit prefix, console-session record,
// session-selection request and acknowledgement).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rfb_protocol/protocol_error.hpp"
#include "rfb_protocol/rfb_version.hpp"

namespace rfb_protocol::types {

inline constexpr std::size_t kPixelFormatSize = 16;

// Only PixelFormat::parse builds formats from wire data, and it returns valid true-colour
// formats only; see is_valid for the rules.
struct PixelFormat {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t depth = 24;
  bool big_endian = false;
  bool true_colour = true;
  std::uint16_t red_max = 255;
  std::uint16_t green_max = 255;
  std::uint16_t blue_max = 255;
  std::uint8_t red_shift = 16;
  std::uint8_t green_shift = 8;
  std::uint8_t blue_shift = 0;

  static std::expected<PixelFormat, ProtocolError> parse(std::span<const std::uint8_t> bytes);

  bool is_valid() const;
  std::uint8_t bytes_per_pixel() const { return static_cast<std::uint8_t>(bits_per_pixel / 8); }

  // The 16-byte wire form: booleans as 0 or 1, padding zero.
  std::array<std::uint8_t, kPixelFormatSize> to_bytes() const;

  // The first wire pixel of `bytes` as blue, green, red, alpha (alpha 255).
  std::expected<std::array<std::uint8_t, 4>, ProtocolError> decode_pixel(std::span<const std::uint8_t> bytes) const;

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

inline constexpr std::size_t kAppleServerInitPrefixSize = 22;

// What an Apple host puts in front of the desktop name in ServerInit.
struct AppleServerInitPrefix {
  static constexpr std::uint32_t kSessionRecordFollows = 4;

  std::uint32_t flags = 0;
  std::array<std::uint8_t, 16> opaque{};

  bool session_record_follows() const { return (flags & kSessionRecordFollows) != 0; }
  // The host's command set: number n is bit 7 - (n mod 8) of opaque byte n div 8.
  bool accepts_message(std::uint8_t message_type) const;

  friend bool operator==(const AppleServerInitPrefix&, const AppleServerInitPrefix&) = default;
};

inline constexpr std::size_t kAppleSessionRecordSize = 76;

// The console-session record an Apple host sends after ServerInit.
struct AppleSessionRecord {
  std::uint16_t value = 0;
  std::uint32_t allowed = 0;
  std::string console_user;

  friend bool operator==(const AppleSessionRecord&, const AppleSessionRecord&) = default;
};

// The host's answer to the session-selection request.
struct AppleSessionAck {
  bool silent = false;
  std::uint8_t status = 0;
  bool accepted = false;
  std::optional<AppleSessionRecord> record;

  friend bool operator==(const AppleSessionAck&, const AppleSessionAck&) = default;
};

inline constexpr std::size_t kSessionSelectMessageSize = 74;

// The prefix and the desktop name that follows it.
std::expected<std::pair<AppleServerInitPrefix, std::span<const std::uint8_t>>, ProtocolError>
parse_apple_server_init_prefix(std::span<const std::uint8_t> name_bytes);

std::expected<AppleSessionRecord, ProtocolError> parse_apple_session_record(std::span<const std::uint8_t> bytes);

std::expected<AppleSessionAck, ProtocolError> parse_session_select_ack(std::span<const std::uint8_t> body);

// The user name is cut to at most 63 bytes on a UTF-8 character boundary.
std::array<std::uint8_t, kSessionSelectMessageSize> session_select_message(std::uint8_t command,
                                                                           std::string_view user_name);

}  // namespace rfb_protocol::types
