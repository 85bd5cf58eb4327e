#include "velmarquin/app/host_lookup.hpp"

#include <algorithm>
#include <string>

#include "velmarquin/app/address.hpp"

namespace velmarquin::app::sidebar {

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

std::vector<SocketAddress> discovered_addresses_for(const HostLists& lists, const HostAddress& target) {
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
