#include "lan_discovery/networks.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <gtest/gtest.h>

namespace ld = lan_discovery;

namespace networks_test {

// An interface list as getifaddrs gives it, built from text.
class InterfaceList {
 public:
  void add(const char* address, const char* mask, unsigned flags, const char* broadcast = nullptr,
           int family = AF_INET) {
    auto& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>("test0");
    entry.ifa_flags = flags;
    entry.ifa_addr = sockaddr_of(address, family);
    entry.ifa_netmask = mask ? sockaddr_of(mask, family) : nullptr;
    entry.ifa_broadaddr = broadcast ? sockaddr_of(broadcast, family) : nullptr;
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
  }
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  sockaddr* sockaddr_of(const char* text, int family) {
    auto& storage = addresses_.emplace_back();
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, text, &in->sin_addr);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &in6->sin6_addr);
    }
    return reinterpret_cast<sockaddr*>(&storage);
  }
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_storage> addresses_;
};

constexpr unsigned kLan = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;

TEST(Networks, KeepsOnlyBroadcastCapableIpv4Subnets) {
  struct Case {
    const char* what;
    const char* address;
    const char* mask;
    unsigned flags;
    int family;
    const char* broadcast;  // nullptr: not kept
  };
  const Case cases[] = {
      {"a /24", "192.168.1.10", "255.255.255.0", kLan, AF_INET, "192.168.1.255"},
      {"a /30", "10.1.2.5", "255.255.255.252", kLan, AF_INET, "10.1.2.7"},
      {"a /16", "172.16.4.4", "255.255.0.0", kLan, AF_INET, "172.16.255.255"},
      {"a /31 names one host", "10.0.0.0", "255.255.255.254", kLan, AF_INET, nullptr},
      {"a /32", "10.0.0.9", "255.255.255.255", kLan, AF_INET, nullptr},
      {"down", "192.168.2.10", "255.255.255.0", IFF_BROADCAST, AF_INET, nullptr},
      {"no broadcast flag", "192.168.3.10", "255.255.255.0", IFF_UP, AF_INET, nullptr},
      {"loopback", "127.0.0.1", "255.0.0.0", kLan | IFF_LOOPBACK, AF_INET, nullptr},
      {"127/8 off loopback", "127.1.0.1", "255.255.0.0", kLan, AF_INET, nullptr},
      {"point-to-point", "10.8.0.2", "255.255.255.0", kLan | IFF_POINTOPOINT, AF_INET, nullptr},
      {"link-local", "169.254.7.7", "255.255.0.0", kLan, AF_INET, nullptr},
      {"IPv6", "fd00::1", "ffff:ffff:ffff:ffff::", kLan, AF_INET6, nullptr},
      {"a mask with holes", "10.9.0.1", "255.0.255.0", kLan, AF_INET, nullptr},
  };
  for (const auto& c : cases) {
    InterfaceList list;
    list.add(c.address, c.mask, c.flags, nullptr, c.family);
    const auto networks = ld::networks_from(list.head());
    if (!c.broadcast) {
      EXPECT_TRUE(networks.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(networks.size(), 1u) << c.what;
    EXPECT_EQ(networks[0].address.to_string(), c.address) << c.what;
    EXPECT_EQ(networks[0].broadcast().to_string(), c.broadcast) << c.what;
  }
}

TEST(Networks, BroadcastComesFromTheMaskNotTheInterfaceField) {
  // An address added without a broadcast reports itself in the broadcast field.
  InterfaceList list;
  list.add("10.77.0.1", "255.255.255.0", kLan, "10.77.0.1");
  list.add("192.168.5.2", nullptr, kLan);  // no mask: unusable
  list.add("10.78.0.1", "255.255.255.0", kLan, "0.0.0.0");
  const auto networks = ld::networks_from(list.head());
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0].broadcast().to_string(), "10.77.0.255");
  EXPECT_EQ(networks[1].broadcast().to_string(), "10.78.0.255");
  EXPECT_TRUE(networks[0].contains(asio::ip::make_address_v4("10.77.0.200")));
  EXPECT_FALSE(networks[0].contains(asio::ip::make_address_v4("192.0.2.7")));
  EXPECT_FALSE(networks[0].contains(asio::ip::make_address_v4("10.78.0.2")));
}

}  // namespace networks_test
