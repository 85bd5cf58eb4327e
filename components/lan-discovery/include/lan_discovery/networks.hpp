// The local IPv4 networks a round probes: each with its own address and mask, from which the
// broadcast address follows and against which the sources of answers are checked.
#pragma once

#include <asio/ip/address_v4.hpp>
#include <vector>

struct ifaddrs;

namespace lan_discovery {

using Address = asio::ip::address_v4;

struct Network {
  Address address;
  Address mask;

  // address | ~mask: the interface's own broadcast field cannot be trusted, an address added
  // without a broadcast reports itself there.
  Address broadcast() const { return Address(address.to_uint() | ~mask.to_uint()); }
  bool contains(Address other) const {
    return (other.to_uint() & mask.to_uint()) == (address.to_uint() & mask.to_uint());
  }
  friend bool operator==(const Network&, const Network&) = default;
};

// The usable networks of an interface list, in its order: up, broadcast-capable, neither loopback
// nor point-to-point, IPv4 outside 127/8 and 169.254/16, with a prefix of /30 or shorter.
std::vector<Network> networks_from(const ifaddrs* list);

// The machine's networks now; none when the enumeration fails.
std::vector<Network> local_networks();

}  // namespace lan_discovery
