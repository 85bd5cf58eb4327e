#include "bonjour_discovery/source.hpp"

#include "bonjour_discovery/text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace bonjour_discovery {

DiscoveredAddress DiscoveredAddress::v4(std::array<std::uint8_t, 4> octets) {
  DiscoveredAddress address;
  address.family = Family::V4;
  std::memcpy(address.bytes.data(), octets.data(), 4);
  return address;
}

DiscoveredAddress DiscoveredAddress::v6(const std::array<std::uint8_t, 16>& octets, std::optional<std::uint32_t> scope) {
  DiscoveredAddress address;
  address.family = Family::V6;
  address.bytes = octets;
  address.scope_id = scope;
  return address;
}

std::optional<DiscoveredAddress> DiscoveredAddress::parse(std::string_view text) {
  std::string literal(text);
  std::optional<std::uint32_t> scope;
  if (const auto percent = literal.find('%'); percent != std::string::npos) {
    std::uint32_t value = 0;
    const char* first = literal.data() + percent + 1;
    const char* last = literal.data() + literal.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc{} || end != last) return std::nullopt;
    scope = value;
    literal.resize(percent);
  }
  std::array<std::uint8_t, 16> bytes{};
  if (!scope && inet_pton(AF_INET, literal.c_str(), bytes.data()) == 1) {
    return v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (inet_pton(AF_INET6, literal.c_str(), bytes.data()) == 1) return v6(bytes, scope);
  return std::nullopt;
}

bool DiscoveredAddress::is_ipv6_link_local() const {
  return family == Family::V6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::string DiscoveredAddress::to_text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  // glibc writes the RFC 5952 form: lower case, the longest zero run compressed.
  inet_ntop(family == Family::V4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
  std::string text(buffer);
  if (scope_id) text += fmt::format("%{}", *scope_id);
  return text;
}

std::string to_string(const DiscoveryError& error) {
  switch (error.kind()) {
    case DiscoveryError::Kind::StartFailed:
      return fmt::format("the discovery backend could not be started: {}", error.reason());
    case DiscoveryError::Kind::Stopped:
      return "the discovery backend stopped";
    case DiscoveryError::Kind::Failure:
      break;
  }
  return fmt::format("discovery failure: {}", error.reason());
}

std::string DiscoveredService::target_host() const {
  if (!host.empty()) {
    std::string_view trimmed = host;
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    return std::string(trimmed);
  }
  if (addresses.empty()) return {};
  const DiscoveredAddress* chosen = &addresses.front();
  for (const auto& address : addresses) {
    if (!address.is_ipv6_link_local() || address.scope_id) {
      chosen = &address;
      break;
    }
  }
  return chosen->to_text();
}

std::string DiscoveredService::target() const {
  auto name = target_host();
  if (name.empty()) return {};
  if (host.empty() && name.find(':') != std::string::npos) return fmt::format("[{}]:{}", name, port);
  return fmt::format("{}:{}", name, port);
}

namespace {
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }
}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  std::vector<CodePoint> kept;
  for (const auto& cp : decode_utf8(text)) {
    if (kept.size() == limit) break;
    if (!is_control(cp.value)) kept.push_back(cp);
  }
  std::size_t first = 0;
  std::size_t last = kept.size();
  while (first < last && is_white_space(kept[first].value)) ++first;
  while (last > first && is_white_space(kept[last - 1].value)) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (kept[i].value == 0xfffd && kept[i].length == 1) {
      out += "\xef\xbf\xbd";
    } else {
      out.append(text.substr(kept[i].begin, kept[i].length));
    }
  }
  return out;
}

}  // namespace bonjour_discovery
