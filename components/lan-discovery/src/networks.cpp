#include "lan_discovery/networks.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>

namespace lan_discovery {

namespace {
constexpr unsigned kMaxPrefix = 30;

Address v4_of(const sockaddr* address) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  return Address(ntohl(in->sin_addr.s_addr));
}
}  // namespace

std::vector<Network> networks_from(const ifaddrs* list) {
  std::vector<Network> networks;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0) continue;
    if ((flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0) continue;
    const Address address = v4_of(entry->ifa_addr);
    const Address mask = v4_of(entry->ifa_netmask);
    const std::uint32_t bits = address.to_uint();
    if ((bits >> 24) == 127 || (bits >> 16) == 0xa9fe) continue;
    // A mask with holes is no prefix; /31 and /32 name a single host as their broadcast.
    const std::uint32_t m = mask.to_uint();
    const auto prefix = static_cast<unsigned>(std::popcount(m));
    if (m != (prefix == 0 ? 0u : ~0u << (32 - prefix)) || prefix > kMaxPrefix) continue;
    networks.push_back({address, mask});
  }
  return networks;
}

std::vector<Network> local_networks() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  auto networks = networks_from(list);
  freeifaddrs(list);
  return networks;
}

}  // namespace lan_discovery
