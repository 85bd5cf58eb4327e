#include "velmarquin/app/host_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "text.hpp"
#include "velmarquin/app/address.hpp"

namespace velmarquin::app::sidebar {
namespace {

using bonjour_discovery::DiscoveredService;
using connection_store::ConnectionProfile;
using connection_store::Protocol;
using connection_store::RecentSession;

std::string_view without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool service_names(const DiscoveredService& service, std::string_view host) {
  if (same_host_name(service.host, host)) return true;
  return std::ranges::any_of(service.addresses,
                             [&](const auto& address) { return same_host_name(address.to_text(), host); });
}

// A tab of the saved host (by id) first, else a tab showing the address.
const TabPresence* find_tab(std::span<const TabPresence> tabs, const std::optional<std::string>& id,
                            std::string_view address) {
  if (id) {
    for (const auto& tab : tabs) {
      if (tab.profile_id == id) return &tab;
    }
  }
  for (const auto& tab : tabs) {
    if (tab.address == address) return &tab;
  }
  return nullptr;
}

// Saved, recent and found rows alike: the tab's state decides, connecting included.
HostStatus status_of(TabState state) {
  switch (state) {
    case TabState::Connecting: return HostStatus::Connecting;
    case TabState::Connected: return HostStatus::Connected;
    case TabState::Reconnecting:
    case TabState::Failed: return HostStatus::Trouble;
  }
  return HostStatus::None;
}

std::string detail_of(std::string_view address, Protocol protocol) {
  return fmt::format("{}, {}", address, scheme(protocol));
}

// The index after "r:": an optional "+" and decimal digits, below `size`.
std::optional<std::size_t> recent_index(std::string_view key, std::size_t size) {
  if (!key.starts_with("r:")) return std::nullopt;
  const long long index =
      text::parse_plus_decimal(key.substr(2), static_cast<long long>(std::min<std::size_t>(size, 1u << 30)));
  if (index < 0 || static_cast<std::size_t>(index) >= size) return std::nullopt;
  return static_cast<std::size_t>(index);
}

HostRow header(std::string_view key, HostRowKind kind) {
  HostRow row;
  row.key = std::string(key);
  row.kind = kind;
  return row;
}

HostRow make_recent_row(const RecentSession& entry, std::size_t index, const connection_store::Timestamp& now,
                        std::span<const TabPresence> tabs) {
  HostRow row;
  row.address = format_address(entry.host, entry.port);
  row.key = fmt::format("r:{}", index);
  std::optional<std::string> id;
  if (entry.profile_id) id = entry.profile_id->text();
  if (const auto* tab = find_tab(tabs, id, row.address)) row.status = status_of(tab->state);
  row.name = entry.name;
  row.detail = detail_of(row.address, entry.protocol);
  Age age = age_of(entry.at, now);
  row.age_text = std::move(age.text);
  row.age_count = age.count;
  row.age_unit = age.unit;
  return row;
}

HostRow make_nearby_row(const DiscoveredService& service, std::span<const TabPresence> tabs) {
  HostRow row;
  row.address = service.target();
  row.key = fmt::format("d:{}", service.instance);
  row.name = nearby_display_name(service);
  row.detail = detail_of(row.address, service_protocol(service));
  const auto* tab = find_tab(tabs, std::nullopt, row.address);
  row.status = tab ? status_of(tab->state) : HostStatus::Online;
  row.online = true;
  return row;
}

void sort_rows(std::vector<HostRow>& rows) {
  std::ranges::stable_sort(rows, [](const HostRow& a, const HostRow& b) { return compare_host_rows(a, b) < 0; });
}

}  // namespace

bool HostRow::matches_search(std::string_view search) const {
  if (search.empty()) return true;
  return text::to_lower(name).find(search) != std::string::npos ||
         text::to_lower(address).find(search) != std::string::npos;
}

std::optional<TabState> tab_state_for_phase(session_core::SessionPhase phase) {
  using enum session_core::SessionPhase;
  switch (phase) {
    case Closed: return std::nullopt;
    case Connected:
    case NegotiatingMedia:
    case MediaActive: return TabState::Connected;
    case Reconnecting: return TabState::Reconnecting;
    case Failed: return TabState::Failed;
    default: return TabState::Connecting;
  }
}

std::vector<HostRow> build_host_rows(const HostLists& lists, const connection_store::Timestamp& now,
                                     std::string_view search, SidebarFilter filter,
                                     std::span<const TabPresence> tabs) {
  const std::string needle = text::to_lower(text::trim(search));

  std::vector<HostRow> recent_rows;
  for (std::size_t i = 0; i < lists.recent.size(); ++i) {
    HostRow row = make_recent_row(lists.recent[i], i, now, tabs);
    if (row.matches_search(needle)) recent_rows.push_back(std::move(row));
  }

  std::vector<std::string_view> claimed;
  std::vector<HostRow> saved_rows;
  for (const auto& host : lists.saved) {
    bool online = false;
    for (const auto& [instance, service] : lists.nearby) {
      if (service_protocol(service) == host.protocol && service.port == host.port && service_names(service, host.host)) {
        online = true;
        claimed.push_back(instance);
        break;
      }
    }
    HostRow row;
    row.address = connection_store::format_host_port(host);
    row.key = fmt::format("b:{}", host.id);
    row.name = host.name;
    row.detail = detail_of(row.address, host.protocol);
    if (const auto* tab = find_tab(tabs, host.id.text(), row.address)) {
      row.status = status_of(tab->state);
    } else {
      row.status = online ? HostStatus::Online : HostStatus::None;
    }
    row.session_choice = session_choice(host.vnc.apple.session);
    row.view_only = host.view_only;
    row.exclusive = !host.vnc.shared;
    row.online = online;
    if (row.matches_search(needle)) saved_rows.push_back(std::move(row));
  }
  sort_rows(saved_rows);

  std::vector<const DiscoveredService*> unclaimed;
  for (const auto& [instance, service] : lists.nearby) {
    if (std::ranges::find(claimed, std::string_view(instance)) == claimed.end()) unclaimed.push_back(&service);
  }
  std::ranges::stable_sort(unclaimed, [](const DiscoveredService* a, const DiscoveredService* b) {
    if (a->name != b->name) return a->name < b->name;
    return a->instance < b->instance;
  });
  std::vector<HostRow> nearby_rows;
  for (const auto* service : unclaimed) {
    HostRow row = make_nearby_row(*service, tabs);
    if (row.matches_search(needle)) nearby_rows.push_back(std::move(row));
  }

  std::vector<HostRow> rows;
  auto append = [&rows](std::vector<HostRow>& part) {
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  };
  switch (filter) {
    case SidebarFilter::All:
      append(saved_rows);
      if (!nearby_rows.empty()) {
        rows.push_back(header(kNearbyHeaderKey, HostRowKind::NearbyHeader));
        append(nearby_rows);
      }
      break;
    case SidebarFilter::Saved: append(saved_rows); break;
    case SidebarFilter::Nearby: append(nearby_rows); break;
    case SidebarFilter::Online:
      for (auto& row : saved_rows) {
        if (row.online) rows.push_back(std::move(row));
      }
      append(nearby_rows);
      sort_rows(rows);
      break;
  }
  if (!recent_rows.empty()) {
    rows.push_back(header(kRecentHeaderKey, HostRowKind::RecentHeader));
    append(recent_rows);
  }
  return rows;
}

void set_recent_sessions(HostLists& lists, std::vector<RecentSession> entries) {
  std::erase_if(entries, [](const RecentSession& e) {
    return e.outcome.kind == connection_store::RecentOutcome::Kind::Failed;
  });
  lists.recent = std::move(entries);
}

void replace_saved_hosts(HostLists& lists, std::vector<ConnectionProfile> profiles) {
  lists.saved = std::move(profiles);
}

void upsert_saved_host(HostLists& lists, ConnectionProfile profile) {
  auto it = std::ranges::find(lists.saved, profile.id, &ConnectionProfile::id);
  if (it != lists.saved.end()) {
    *it = std::move(profile);
  } else {
    lists.saved.push_back(std::move(profile));
  }
}

void remove_saved_host(HostLists& lists, const connection_store::ProfileId& id) {
  std::erase_if(lists.saved, [&](const ConnectionProfile& p) { return p.id == id; });
}

void apply_nearby_changes(HostLists& lists, std::span<const bonjour_discovery::DiscoveryChange> changes) {
  for (const auto& change : changes) {
    if (const auto* gone = std::get_if<bonjour_discovery::Gone>(&change)) {
      lists.nearby.erase(gone->instance);
    } else if (const auto* found = std::get_if<bonjour_discovery::Discovered>(&change)) {
      lists.nearby.insert_or_assign(found->service.instance, found->service);
    } else if (const auto* updated = std::get_if<bonjour_discovery::Updated>(&change)) {
      lists.nearby.insert_or_assign(updated->service.instance, updated->service);
    }
  }
}

const ConnectionProfile* find_saved_by_key(const HostLists& lists, std::string_view key) {
  if (key.size() < 2 || !key.starts_with("b:")) return nullptr;
  const auto id = connection_store::id::parse_bookmark_id(key.substr(2));
  if (!id) return nullptr;
  auto it = std::ranges::find(lists.saved, *id, &ConnectionProfile::id);
  return it == lists.saved.end() ? nullptr : &*it;
}

const RecentSession* find_recent_by_key(const HostLists& lists, std::string_view key) {
  const auto index = recent_index(key, lists.recent.size());
  return index ? &lists.recent[*index] : nullptr;
}

const DiscoveredService* find_nearby_by_key(const HostLists& lists, std::string_view key) {
  if (!key.starts_with("d:")) return nullptr;
  auto it = lists.nearby.find(std::string(key.substr(2)));
  return it == lists.nearby.end() ? nullptr : &it->second;
}

std::optional<HostTarget> resolve_row_key(const HostLists& lists, std::string_view key) {
  if (const auto* saved = find_saved_by_key(lists, key)) return SavedTarget{saved->id};
  if (const auto* service = find_nearby_by_key(lists, key)) {
    return AddressTarget{{service_protocol(*service), service->target_host(), service->port}, nearby_display_name(*service)};
  }
  if (const auto* entry = find_recent_by_key(lists, key)) {
    if (entry->profile_id) {
      auto it = std::ranges::find(lists.saved, *entry->profile_id, &ConnectionProfile::id);
      if (it != lists.saved.end()) return SavedTarget{it->id};
    }
    return AddressTarget{{entry->protocol, entry->host, entry->port}, entry->name};
  }
  return std::nullopt;
}

std::optional<std::string> kept_selection(std::span<const HostRow> rows, const std::optional<std::string>& selected) {
  const HostRow* first = nullptr;
  for (const auto& row : rows) {
    if (row.kind != HostRowKind::Host) continue;
    if (selected && row.key == *selected) return row.key;
    if (!first) first = &row;
  }
  if (!first) return std::nullopt;
  return first->key;
}

std::optional<std::string> moved_selection(std::span<const HostRow> rows, const std::optional<std::string>& selected,
                                           std::int32_t step) {
  std::vector<const std::string*> keys;
  for (const auto& row : rows) {
    if (row.kind == HostRowKind::Host) keys.push_back(&row.key);
  }
  if (keys.empty()) return std::nullopt;
  auto it = std::ranges::find_if(keys, [&](const std::string* key) { return selected && *key == *selected; });
  if (it == keys.end()) return *keys.front();
  if (step < 0) return **(it == keys.begin() ? it : it - 1);
  return **(it + 1 == keys.end() ? it : it + 1);
}

ConnectionProfile clone_host_record(const ConnectionProfile& profile) { return profile; }

bool same_host_name(std::string_view a, std::string_view b) {
  a = without_trailing_dots(text::trim(a));
  b = without_trailing_dots(text::trim(b));
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  }
  return true;
}

std::weak_ordering compare_host_rows(const HostRow& a, const HostRow& b) {
  const auto by_name = text::to_lower(a.name) <=> text::to_lower(b.name);
  if (by_name != 0) return by_name;
  return a.address <=> b.address;
}

std::string nearby_display_name(const DiscoveredService& service) {
  if (!service.name.empty()) return service.name;
  if (service.host.empty()) return service.target();
  return std::string(without_trailing_dots(service.host));
}

std::string_view scheme(Protocol protocol) { return protocol == Protocol::Rdp ? "rdp" : "vnc"; }

Protocol service_protocol(const DiscoveredService& service) { return service.rdp ? Protocol::Rdp : Protocol::Vnc; }

std::uint32_t session_choice(connection_store::AppleSessionPreference preference) {
  using connection_store::AppleSessionPreference;
  switch (preference) {
    case AppleSessionPreference::Ask: return 0;
    case AppleSessionPreference::VirtualDisplay: return 1;
    case AppleSessionPreference::ShareConsoleAsking: return 2;
    case AppleSessionPreference::ShareConsoleWithoutAsking: return 3;
  }
  return 0;
}

}  // namespace velmarquin::app::sidebar
