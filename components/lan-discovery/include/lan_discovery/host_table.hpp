// What the scanner knows of each host that answered, and the rules that decide when a host is
// reported, withdrawn or dropped. Pure functions over the table; the scan thread owns it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "lan_discovery/networks.hpp"

namespace lan_discovery {

inline constexpr std::size_t kMaxHosts = 256;
inline constexpr std::uint32_t kStaleRounds = 4;
inline constexpr std::uint32_t kRoundsBetweenChecks = 3;
inline constexpr std::uint16_t kRdpPort = 3389;

enum class RdpState : std::uint8_t { Unknown, Open, Closed };

struct LanHost {
  std::optional<std::string> name;
  std::optional<std::string> workgroup;
  std::uint32_t last_seen_round = 0;
  std::uint32_t last_check_round = 0;  // 0: never
  bool announced = false;
  RdpState rdp = RdpState::Unknown;
};

using HostTable = std::map<Address, LanHost>;  // address order

// "{address}._rdp._lan"
std::string instance_of(Address address);
bonjour_discovery::DiscoveryEvent resolved_event(Address address, const LanHost& host);
bonjour_discovery::DiscoveryEvent removed_event(Address address);

// Records an answer; the event to send when the host is (again) to be reported.
std::optional<bonjour_discovery::DiscoveryEvent> upsert_host(HostTable& hosts, Address address,
                                                             std::optional<std::string> name,
                                                             std::optional<std::string> workgroup,
                                                             std::uint32_t round, bool checking);
std::optional<bonjour_discovery::DiscoveryEvent> remove_host(HostTable& hosts, Address address);
std::vector<Address> stale_hosts(const HostTable& hosts, std::uint32_t round);
std::vector<bonjour_discovery::DiscoveryEvent> remove_stale_hosts(HostTable& hosts, std::uint32_t round);
// Checks off: every host held back is reported, in address order.
std::vector<bonjour_discovery::DiscoveryEvent> announce_held_back(HostTable& hosts);
// Checks on: every host's state starts over; the addresses to check, in address order.
std::vector<Address> restart_port_checks(HostTable& hosts, std::uint32_t round);

}  // namespace lan_discovery
