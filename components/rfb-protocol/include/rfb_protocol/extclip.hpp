// The Extended Clipboard extension: the client's capabilities, request and provide messages
// (cut-text messages with a negative length and a flags word) and the parse of a server body.
// Only text is produced; other formats are skipped when received.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rfb_protocol/protocol_error.hpp"

namespace rfb_protocol::extclip {

// The pseudo-encoding that announces the extension in SetEncodings.
inline constexpr std::int32_t kPseudoEncoding = -1063131698;  // 0xC0A1E5CE

inline constexpr std::uint32_t kText = 1u << 0;
inline constexpr std::uint32_t kRichText = 1u << 1;
inline constexpr std::uint32_t kHtml = 1u << 2;
inline constexpr std::uint32_t kDib = 1u << 3;
inline constexpr std::uint32_t kFiles = 1u << 4;
inline constexpr std::uint32_t kFormatMask = 0x1F;

inline constexpr std::uint32_t kCaps = 1u << 24;
inline constexpr std::uint32_t kRequest = 1u << 25;
inline constexpr std::uint32_t kPeek = 1u << 26;
inline constexpr std::uint32_t kNotify = 1u << 27;
inline constexpr std::uint32_t kProvide = 1u << 28;

struct Capabilities {
  std::uint32_t formats;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};
struct Request {
  std::uint32_t formats;
  friend bool operator==(const Request&, const Request&) = default;
};
struct Notify {
  std::uint32_t formats;
  friend bool operator==(const Notify&, const Notify&) = default;
};
struct Provide {
  std::optional<std::string> text;  // line ends as line feeds
  friend bool operator==(const Provide&, const Provide&) = default;
};
struct Other {
  std::uint32_t flags;
  friend bool operator==(const Other&, const Other&) = default;
};

using ExtendedClipboardMessage = std::variant<Capabilities, Request, Notify, Provide, Other>;

// Capabilities for text, request, notify and provide; `max_text` is the largest text accepted.
std::vector<std::uint8_t> capabilities(std::uint32_t max_text);

// Asks for the formats among `formats` (bits 0 to 4).
std::vector<std::uint8_t> request(std::uint32_t formats);

// Offers `text` with CRLF line ends, NUL-terminated and zlib-compressed.
std::expected<std::vector<std::uint8_t>, ProtocolError> provide(std::string_view text);

// `body` is what follows the flags word; `max_bytes` bounds the inflated size of a provide.
std::expected<ExtendedClipboardMessage, ProtocolError> parse(std::uint32_t flags, std::span<const std::uint8_t> body,
                                                             std::uint64_t max_bytes);

}  // namespace rfb_protocol::extclip
