#include "lan_discovery/host_table.hpp"

#include <fmt/format.h>

namespace lan_discovery {

namespace bd = bonjour_discovery;

std::string instance_of(Address address) { return fmt::format("{}._rdp._lan", address.to_string()); }

bd::DiscoveryEvent resolved_event(Address address, const LanHost& host) {
  bd::ResolvedService service;
  service.instance = instance_of(address);
  service.name = host.name.value_or(address.to_string());
  service.addresses.push_back(bd::DiscoveredAddress::v4(address.to_bytes()));
  if (host.workgroup) service.txt.emplace("workgroup", *host.workgroup);
  service.port = kRdpPort;
  service.rdp = true;
  return bd::Resolved{std::move(service)};
}

bd::DiscoveryEvent removed_event(Address address) { return bd::Removed{instance_of(address)}; }

std::optional<bd::DiscoveryEvent> upsert_host(HostTable& hosts, Address address, std::optional<std::string> name,
                                              std::optional<std::string> workgroup, std::uint32_t round,
                                              bool checking) {
  auto found = hosts.find(address);
  if (found == hosts.end()) {
    if (hosts.size() >= kMaxHosts) return std::nullopt;
    found = hosts.emplace(address, LanHost{}).first;
  }
  LanHost& host = found->second;
  host.last_seen_round = round;
  if (name) host.name = std::move(name);
  if (workgroup) host.workgroup = std::move(workgroup);
  if (checking && host.rdp != RdpState::Open) return std::nullopt;
  host.announced = true;
  return resolved_event(address, host);
}

std::optional<bd::DiscoveryEvent> remove_host(HostTable& hosts, Address address) {
  const auto found = hosts.find(address);
  if (found == hosts.end()) return std::nullopt;
  const bool announced = found->second.announced;
  hosts.erase(found);
  if (!announced) return std::nullopt;
  return removed_event(address);
}

std::vector<Address> stale_hosts(const HostTable& hosts, std::uint32_t round) {
  std::vector<Address> stale;
  for (const auto& [address, host] : hosts) {
    if (round - host.last_seen_round >= kStaleRounds) stale.push_back(address);
  }
  return stale;
}

std::vector<bd::DiscoveryEvent> remove_stale_hosts(HostTable& hosts, std::uint32_t round) {
  std::vector<bd::DiscoveryEvent> events;
  for (const Address& address : stale_hosts(hosts, round)) {
    if (auto event = remove_host(hosts, address)) events.push_back(std::move(*event));
  }
  return events;
}

std::vector<bd::DiscoveryEvent> announce_held_back(HostTable& hosts) {
  std::vector<bd::DiscoveryEvent> events;
  for (auto& [address, host] : hosts) {
    if (host.announced) continue;
    host.announced = true;
    events.push_back(resolved_event(address, host));
  }
  return events;
}

std::vector<Address> restart_port_checks(HostTable& hosts, std::uint32_t round) {
  std::vector<Address> addresses;
  for (auto& [address, host] : hosts) {
    host.rdp = RdpState::Unknown;
    host.last_check_round = round;
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace lan_discovery
