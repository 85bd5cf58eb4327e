// The Apple pasteboard scrap: a list of flavors named by uniform type identifiers, each with
// its tags and data. Encoding, the clipboard (31) and drop (32) messages that carry one, their
// zlib payloads, parsing a received scrap and lookups on it, and file URLs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rfb_protocol/protocol_error.hpp"

namespace rfb_protocol::scrap {

inline constexpr std::size_t kMaxFlavors = 64;
inline constexpr std::size_t kMaxTags = 16;
inline constexpr std::size_t kMaxString = 4096;

inline constexpr std::string_view kTextFlavor = "public.utf8-plain-text";
inline constexpr std::string_view kFileUrlFlavor = "public.file-url";

// A flavor to send: its type identifier and its bytes. Both must stay below 4 GiB.
struct FlavorData {
  std::string_view name;
  std::span<const std::uint8_t> data;
};

struct Tag {
  std::string key;
  std::string value;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// A received flavor; an empty string or data on the wire reads as absent.
struct Flavor {
  std::optional<std::string> name;
  std::vector<Tag> tags;
  std::optional<std::vector<std::uint8_t>> data;
  friend bool operator==(const Flavor&, const Flavor&) = default;
};

// One group: the count, then each flavor with the tags known for its name.
std::vector<std::uint8_t> encode_scrap(std::span<const FlavorData> flavors);

// Message 31; `offer` is 1 when the scrap only announces flavors provided on request.
std::expected<std::vector<std::uint8_t>, ProtocolError> encode_clipboard(std::span<const std::uint8_t> body,
                                                                         std::uint8_t offer);

// Message 32; an empty body is sent uncompressed with both sizes 0.
std::expected<std::vector<std::uint8_t>, ProtocolError> encode_drop(std::uint32_t drag_id,
                                                                    std::span<const std::uint8_t> body);

// A fresh zlib stream at level 6, ended with a sync flush and not finished.
std::expected<std::vector<std::uint8_t>, ProtocolError> compress(std::span<const std::uint8_t> bytes);

// Inflates to exactly `expected_size` bytes or fails with Malformed `label`.
std::expected<std::vector<std::uint8_t>, ProtocolError> inflate_exact(std::span<const std::uint8_t> compressed,
                                                                      std::uint64_t expected_size,
                                                                      MalformedName label);

std::expected<std::vector<Flavor>, ProtocolError> parse_scrap(std::span<const std::uint8_t> body);

// The data of the first named flavor called `name`; none when it has no data.
std::optional<std::span<const std::uint8_t>> find_flavor(std::span<const Flavor> flavors, std::string_view name);

// The first text flavor's data when it is valid UTF-8.
std::optional<std::string> scrap_text(std::span<const Flavor> flavors);
inline std::optional<std::string> text_scrap(std::span<const Flavor> flavors) { return scrap_text(flavors); }

// The local paths of every file-URL flavor that decodes, in order.
std::vector<std::string> file_paths(std::span<const Flavor> flavors);
inline std::vector<std::string> collect_flavors(std::span<const Flavor> flavors) { return file_paths(flavors); }

// "file://localhost" followed by the percent-encoded path; Windows-style paths are turned
// into slash paths.
std::string file_url(std::span<const std::uint8_t> path);
inline std::string file_url(std::string_view path) {
  return file_url(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
}

std::optional<std::string> path_from_file_url(std::string_view url);

}  // namespace rfb_protocol::scrap
