// Which saved host or discovered addresses an address stands for, looked up in the host lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "connection_store/profile.hpp"
#include "velmarquin/app/host_rows.hpp"
#include "velmarquin/app/host_target.hpp"

namespace velmarquin::app::sidebar {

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
std::vector<SocketAddress> discovered_addresses_for(const HostLists& lists, const HostAddress& address);

}  // namespace velmarquin::app::sidebar
