// The WS-Discovery (April 2005, SOAP 1.2) Probe the scanner multicasts, and a plain scan of the
// ProbeMatches it gets back for senders that call themselves computers. Pure functions over text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lan_discovery::wsd {

inline constexpr std::string_view kMulticastAddress = "239.255.255.250";
inline constexpr std::uint16_t kPort = 3702;

struct ProbeMatch {
  bool is_computer = false;
  friend bool operator==(const ProbeMatch&, const ProbeMatch&) = default;
};

// A version 4 UUID in lower-case text (8-4-4-4-12 digits) made of these 16 random bytes.
std::string message_id(std::array<std::uint8_t, 16> random);

// The untyped Probe, one line of 520 bytes for a 36-character id.
std::string probe_message(std::string_view message_id);

struct FoundElement {
  std::string_view content;
  std::size_t end;  // just after the element
};

// The next element whose local name (after the last ':') is `local_name`, from `from` on; not an
// XML parser: the first closing tag of the same full name ends the element.
std::optional<FoundElement> find_element(std::string_view text, std::size_t from, std::string_view local_name);

std::vector<ProbeMatch> parse_probe_matches(std::string_view text);

}  // namespace lan_discovery::wsd
