// Host addresses as text: the lenient split used to connect, the strict reading of what the user
// typed, formatting, and which saved host or discovered addresses an address stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "connection_store/profile.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace velmarquin::app::sidebar {

inline constexpr std::uint16_t kVncDefaultPort = 5900;
inline constexpr std::uint16_t kRdpDefaultPort = 3389;

struct HostPort {
  std::string host;
  std::uint16_t port = kVncDefaultPort;
  bool operator==(const HostPort&) const = default;
};

// Never fails: a missing or unreadable port is 5900.
HostPort parse_host_port(std::string_view text);
// The normalised "host:port" (IPv6 in brackets), or nothing when the text is not an address.
std::optional<std::string> parse_field_address(std::string_view text, std::uint16_t default_port);
// 1 to 65535 as 1 to 5 digits; no sign.
std::optional<std::uint16_t> parse_port_text(std::string_view text);
std::string format_address(std::string_view host, std::uint16_t port);

// What Enter in the sidebar field opens: "rdp://" (exact case) selects RDP on 3389 by default.
std::optional<AddressTarget> field_address_target(std::string_view text);

// The saved host an address means, also through the names and addresses that a nearby service
// on that port announces for it. Protocols are not compared. For choosing what to open only:
// any machine on the network can announce any name.
const connection_store::ConnectionProfile* find_saved_host_for_address(const HostLists& lists,
                                                                      std::string_view host, std::uint16_t port);

// The saved host whose own host text and port are those of the address, never through what
// discovery announced. Use it wherever a secret typed for the address is attached to a host.
const connection_store::ConnectionProfile* find_saved_host_by_own_address(const HostLists& lists,
                                                                         std::string_view host, std::uint16_t port);

struct SocketAddress {
  bonjour_discovery::DiscoveredAddress ip;  // an IPv6 address keeps its scope
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// The addresses nearby services on the address's port announce for its host name, in discovery
// order, without link-local IPv6 addresses that lack a scope.
std::vector<SocketAddress> discovered_addresses_for(const HostLists& lists, std::string_view address);

}  // namespace velmarquin::app::sidebar
