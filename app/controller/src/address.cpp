#include "velmarquin/app/address.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text.hpp"

namespace velmarquin::app::sidebar {
namespace {

// The connect path's reading of a port: anything unreadable is 5900, and 0 stays 0.
std::uint16_t lenient_port(std::string_view text) {
  const long long value = text::parse_plus_decimal(text, 65535);
  if (value < 0 || value > 65535) return kVncDefaultPort;
  return static_cast<std::uint16_t>(value);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool is_ipv6_literal_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '%' ||
         c == '.';
}

}  // namespace

HostPort parse_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']', 1);
    if (close != std::string_view::npos) {
      HostPort result{std::string(text.substr(1, close - 1)), kVncDefaultPort};
      const auto rest = text.substr(close + 1);
      if (rest.starts_with(':')) result.port = lenient_port(rest.substr(1));
      return result;
    }
  }
  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    return {std::string(text.substr(0, colon)), lenient_port(text.substr(colon + 1))};
  }
  return {std::string(text), kVncDefaultPort};
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const long long value = text::parse_plus_decimal(text, 65535);
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> parse_field_address(std::string_view text, std::uint16_t default_port) {
  text = text::trim(text);
  if (text.empty() || text::has_whitespace(text)) return std::nullopt;
  if (text.starts_with('[')) {
    const auto close = text.find(']', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    const auto host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (rest.empty()) return fmt::format("[{}]:{}", host, default_port);
    if (!rest.starts_with(':')) return std::nullopt;
    const auto port = parse_port_text(rest.substr(1));
    if (!port) return std::nullopt;
    return fmt::format("[{}]:{}", host, *port);
  }
  const auto colons = std::ranges::count(text, ':');
  if (colons == 1) {
    const auto colon = text.find(':');
    const auto port = parse_port_text(text.substr(colon + 1));
    if (colon == 0 || !port) return std::nullopt;
    return fmt::format("{}:{}", text.substr(0, colon), *port);
  }
  if (colons == 0) {
    if (!std::ranges::all_of(text, is_name_char)) return std::nullopt;
    return fmt::format("{}:{}", text, default_port);
  }
  if (!std::ranges::all_of(text, is_ipv6_literal_char)) return std::nullopt;
  return fmt::format("[{}]:{}", text, default_port);
}

std::string format_address(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::optional<AddressTarget> field_address_target(std::string_view text) {
  text = text::trim(text);
  std::uint16_t default_port = kVncDefaultPort;
  if (text.size() >= 6 && text.starts_with("rdp://")) {
    text.remove_prefix(6);
    while (text.ends_with('/')) text.remove_suffix(1);
    default_port = kRdpDefaultPort;
  }
  auto address = parse_field_address(text, default_port);
  if (!address) return std::nullopt;
  return AddressTarget{std::move(*address), std::nullopt,
                       default_port == kRdpDefaultPort ? connection_store::Protocol::Rdp
                                                       : connection_store::Protocol::Vnc};
}

const connection_store::ConnectionProfile* find_saved_host_for_address(const HostLists& lists,
                                                                      std::string_view host, std::uint16_t port) {
  std::vector<std::string> names{std::string(host)};
  for (const auto& [instance, service] : lists.nearby) {
    if (service.port != port) continue;
    const bool names_host =
        same_host_name(service.host, host) ||
        std::ranges::any_of(service.addresses, [&](const auto& a) { return same_host_name(a.to_text(), host); });
    if (!names_host) continue;
    names.push_back(service.host);
    for (const auto& a : service.addresses) names.push_back(a.to_text());
  }
  for (const auto& saved : lists.saved) {
    if (saved.port != port) continue;
    if (std::ranges::any_of(names, [&](const std::string& name) { return same_host_name(saved.host, name); })) {
      return &saved;
    }
  }
  return nullptr;
}

const connection_store::ConnectionProfile* find_saved_host_by_own_address(const HostLists& lists,
                                                                         std::string_view host, std::uint16_t port) {
  for (const auto& saved : lists.saved) {
    if (saved.port == port && same_host_name(saved.host, host)) return &saved;
  }
  return nullptr;
}

std::vector<SocketAddress> discovered_addresses_for(const HostLists& lists, std::string_view address) {
  const HostPort target = parse_host_port(address);
  std::vector<SocketAddress> result;
  for (const auto& [instance, service] : lists.nearby) {
    if (service.port != target.port || !same_host_name(service.host, target.host)) continue;
    for (const auto& a : service.addresses) {
      if (a.is_ipv6_link_local() && !a.scope_id) continue;
      result.push_back({a, target.port});
    }
  }
  return result;
}

}  // namespace velmarquin::app::sidebar
