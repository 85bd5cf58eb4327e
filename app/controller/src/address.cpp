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



constexpr std::size_t kMaxAddressBytes = 1024;

AddressError problem(AddressProblem kind, std::string_view address) { return {kind, describe(kind, address)}; }

// A port as typed: `plus` allows a leading "+" (the connect path's reading), and the field's
// strict reading takes at most five digits.
std::expected<std::uint16_t, AddressProblem> read_port(std::string_view text, bool plus) {
  if (text.empty()) return std::unexpected(AddressProblem::NoPort);
  if (plus && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(AddressProblem::UnreadablePort);
  }
  const long long value = text::parse_plus_decimal(text, 65536);
  if (value < 1 || value > 65535) return std::unexpected(AddressProblem::PortOutOfRange);
  if (!plus && text.size() > 5) return std::unexpected(AddressProblem::UnreadablePort);
  return static_cast<std::uint16_t>(value);
}

struct Bracketed {
  std::string_view host;
  std::string_view rest;  // after the "]"
};

std::expected<Bracketed, AddressProblem> split_bracketed(std::string_view text) {
  const auto close = text.find(']', 1);
  if (close == std::string_view::npos) return std::unexpected(AddressProblem::UnclosedBracket);
  if (close == 1) return std::unexpected(AddressProblem::NoHost);
  return Bracketed{text.substr(1, close - 1), text.substr(close + 1)};
}

// The port after a bracketed host: the default when nothing follows.
std::expected<std::uint16_t, AddressProblem> bracketed_port(std::string_view rest, std::uint16_t default_port,
                                                            bool plus) {
  if (rest.empty()) return default_port;
  if (!rest.starts_with(':')) return std::unexpected(AddressProblem::UnreadablePort);
  return read_port(rest.substr(1), plus);
}

}  // namespace

std::string describe(AddressProblem kind, std::string_view address) {
  switch (kind) {
    case AddressProblem::Empty:
    case AddressProblem::TooLong:
      return "the address must be a non-empty host:port of at most 1024 bytes";
    case AddressProblem::NoHost:
      return fmt::format("the address \"{}\" names no host", address);
    case AddressProblem::NoPort:
      return fmt::format("the address \"{}\" has no port after its colon", address);
    case AddressProblem::UnreadablePort:
      return fmt::format("the address \"{}\" has a port that is not a number", address);
    case AddressProblem::PortOutOfRange:
      return fmt::format("the address \"{}\" has a port outside 1 to 65535", address);
    case AddressProblem::UnclosedBracket:
      return fmt::format("the address \"{}\" opens a bracket it does not close", address);
    case AddressProblem::MultipleColons:
      return fmt::format("the address \"{}\" has more than one colon; an IPv6 address goes in brackets, as in "
                         "[::1]:5900",
                         address);
    case AddressProblem::NotAnAddress:
      return "the field names neither a host nor an address";
  }
  return {};
}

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

std::expected<HostPort, AddressError> parse_connect_address(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::unexpected(problem(AddressProblem::Empty, text));
  if (text.size() > kMaxAddressBytes) return std::unexpected(problem(AddressProblem::TooLong, text));
  if (text.starts_with('[')) {
    const auto parts = split_bracketed(text);
    if (!parts) return std::unexpected(problem(parts.error(), text));
    const auto port = bracketed_port(parts->rest, kVncDefaultPort, true);
    if (!port) return std::unexpected(problem(port.error(), text));
    return HostPort{std::string(parts->host), *port};
  }
  const auto colons = std::ranges::count(text, ':');
  if (colons == 0) return HostPort{std::string(text), kVncDefaultPort};
  if (colons > 1) {
    if (!std::ranges::all_of(text, is_ipv6_literal_char)) return std::unexpected(problem(AddressProblem::MultipleColons, text));
    return HostPort{std::string(text), kVncDefaultPort};
  }
  const auto colon = text.find(':');
  if (colon == 0) return std::unexpected(problem(AddressProblem::NoHost, text));
  const auto port = read_port(text.substr(colon + 1), true);
  if (!port) return std::unexpected(problem(port.error(), text));
  return HostPort{std::string(text.substr(0, colon)), *port};
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  auto port = read_port(text, false);
  if (!port) return std::nullopt;
  return *port;
}

namespace {

// The field's strict reading; the host keeps no brackets.
std::expected<HostPort, AddressError> read_field_host(std::string_view text, std::uint16_t default_port) {
  text = text::trim(text);
  if (text.empty()) return std::unexpected(problem(AddressProblem::Empty, text));
  if (text::has_whitespace(text)) return std::unexpected(problem(AddressProblem::NotAnAddress, text));
  if (text.starts_with('[')) {
    const auto parts = split_bracketed(text);
    if (!parts) return std::unexpected(problem(parts.error(), text));
    const auto port = bracketed_port(parts->rest, default_port, false);
    if (!port) return std::unexpected(problem(port.error(), text));
    return HostPort{std::string(parts->host), *port};
  }
  const auto colons = std::ranges::count(text, ':');
  if (colons == 1) {
    const auto colon = text.find(':');
    if (colon == 0) return std::unexpected(problem(AddressProblem::NoHost, text));
    const auto port = read_port(text.substr(colon + 1), false);
    if (!port) return std::unexpected(problem(port.error(), text));
    return HostPort{std::string(text.substr(0, colon)), *port};
  }
  if (colons == 0) {
    if (!std::ranges::all_of(text, is_name_char)) return std::unexpected(problem(AddressProblem::NotAnAddress, text));
    return HostPort{std::string(text), default_port};
  }
  if (!std::ranges::all_of(text, is_ipv6_literal_char)) return std::unexpected(problem(AddressProblem::NotAnAddress, text));
  return HostPort{std::string(text), default_port};
}

}  // namespace

std::expected<std::string, AddressError> read_field_address(std::string_view text, std::uint16_t default_port) {
  auto read = read_field_host(text, default_port);
  if (!read) return std::unexpected(std::move(read.error()));
  return format_address(read->host, read->port);
}

std::optional<std::string> parse_field_address(std::string_view text, std::uint16_t default_port) {
  auto address = read_field_address(text, default_port);
  if (!address) return std::nullopt;
  return std::move(*address);
}

std::string HostAddress::text() const { return format_address(host, port); }

std::string format_address(std::string_view host, std::uint16_t port) { return connection_store::format_host_port(host, port); }

std::expected<AddressTarget, AddressError> read_field_target(std::string_view text) {
  text = text::trim(text);
  const std::string_view typed = text;
  std::uint16_t default_port = kVncDefaultPort;
  if (text.size() >= 6 && text.starts_with("rdp://")) {
    text.remove_prefix(6);
    while (text.ends_with('/')) text.remove_suffix(1);
    default_port = kRdpDefaultPort;
  }
  auto read = read_field_host(text, default_port);
  // The error names the text as typed, prefix and all.
  if (!read) return std::unexpected(problem(read.error().problem, typed));
  const auto protocol = default_port == kRdpDefaultPort ? connection_store::Protocol::Rdp : connection_store::Protocol::Vnc;
  return AddressTarget{HostAddress{protocol, std::move(read->host), read->port}, std::nullopt};
}

std::optional<AddressTarget> field_address_target(std::string_view text) {
  auto target = read_field_target(text);
  if (!target) return std::nullopt;
  return std::move(*target);
}

}  // namespace velmarquin::app::sidebar
