#include "velmarquin/app/host_rows.hpp"

#include <gtest/gtest.h>

#include "test_time.hpp"

namespace velmarquin::app::sidebar {
namespace host_rows_test {

using bonjour_discovery::DiscoveredAddress;
using bonjour_discovery::DiscoveredService;
using connection_store::ConnectionProfile;
using connection_store::Protocol;
using connection_store::RecentOutcome;
using connection_store::RecentSession;
using test::at;

const connection_store::Timestamp kNow = at("2026-05-01T12:00:00Z");

ConnectionProfile saved(std::string name, std::string host, std::uint16_t port, Protocol protocol = Protocol::Vnc) {
  ConnectionProfile p(std::move(name), std::move(host), port, at("2026-01-01T00:00:00Z"));
  p.protocol = protocol;
  return p;
}

DiscoveredService service(std::string instance, std::string name, std::string host, std::uint16_t port,
                          std::vector<std::string_view> addresses = {}, bool rdp = false) {
  DiscoveredService s;
  s.instance = std::move(instance);
  s.name = std::move(name);
  s.host = std::move(host);
  s.port = port;
  s.rdp = rdp;
  for (auto text : addresses) s.addresses.push_back(DiscoveredAddress::parse(text).value());
  return s;
}

RecentSession recent(std::string name, std::string host, std::uint16_t port, std::int64_t seconds_ago,
                     std::optional<connection_store::ProfileId> id = std::nullopt) {
  RecentSession r;
  r.profile_id = std::move(id);
  r.name = std::move(name);
  r.host = std::move(host);
  r.port = port;
  r.at = test::seconds_before(kNow, seconds_ago);
  return r;
}

void add(HostLists& lists, DiscoveredService s) { lists.nearby.emplace(s.instance, std::move(s)); }

std::vector<std::string> keys(const std::vector<HostRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.kind == HostRowKind::Host ? row.name : row.key);
  return out;
}

using Names = std::vector<std::string>;

TEST(BuildHostRows, OrderPerFilter) {
  HostLists lists;
  lists.saved = {saved("zeta", "zeta.local", 5900), saved("Alpha", "alpha.local", 5900),
                 saved("mike", "mike.local", 5900), saved("beta", "beta.local", 5900)};
  add(lists, service("i1", "Kilo", "kilo.local.", 5900));
  add(lists, service("i2", "charlie", "charlie.local.", 5900));
  add(lists, service("i3", "Mike's", "mike.local.", 5900));  // claimed by the saved "mike"
  set_recent_sessions(lists, {recent("r-new", "a", 5900, 10), recent("r-old", "b", 5900, 100)});

  struct Case {
    SidebarFilter filter;
    Names want;
  };
  const Case cases[] = {
      {SidebarFilter::All,
       {"Alpha", "beta", "mike", "zeta", "h:nearby", "Kilo", "charlie", "h:recent", "r-new", "r-old"}},
      {SidebarFilter::Saved, {"Alpha", "beta", "mike", "zeta", "h:recent", "r-new", "r-old"}},
      {SidebarFilter::Nearby, {"Kilo", "charlie", "h:recent", "r-new", "r-old"}},
      // Online interleaves the online saved host with the nearby ones, ignoring case.
      {SidebarFilter::Online, {"charlie", "Kilo", "mike", "h:recent", "r-new", "r-old"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys(build_host_rows(lists, kNow, "", c.filter, {})), c.want) << static_cast<int>(c.filter);
  }
}

TEST(BuildHostRows, HeadersOnlyWithRowsUnderThem) {
  HostLists lists;
  lists.saved = {saved("one", "one.local", 5900)};
  EXPECT_EQ(keys(build_host_rows(lists, kNow, "", SidebarFilter::All, {})), Names{"one"});
  add(lists, service("i", "two", "two.local", 5900));
  const auto rows = build_host_rows(lists, kNow, "ONE ", SidebarFilter::All, {});
  EXPECT_EQ(keys(rows), Names{"one"});  // the search hides the only nearby row, and its header
  const auto all = build_host_rows(lists, kNow, "", SidebarFilter::All, {});
  ASSERT_EQ(all.size(), 3u);
  HostRow header;
  header.key = "h:nearby";
  header.kind = HostRowKind::NearbyHeader;
  EXPECT_EQ(all[1], header);
}

TEST(BuildHostRows, SavedRowFields) {
  HostLists lists;
  auto p = saved("Studio", "fe80::1", 5901);
  p.view_only = true;
  p.vnc.shared = false;
  p.vnc.apple.session = connection_store::AppleSessionPreference::ShareConsoleWithoutAsking;
  lists.saved = {p};
  const auto rows = build_host_rows(lists, kNow, "", SidebarFilter::All, {});
  ASSERT_EQ(rows.size(), 1u);
  const HostRow& row = rows[0];
  EXPECT_EQ(row.key, "b:" + p.id.text());
  EXPECT_EQ(row.address, "[fe80::1]:5901");
  EXPECT_EQ(row.detail, "[fe80::1]:5901, vnc");
  EXPECT_EQ(row.session_choice, 3u);
  EXPECT_TRUE(row.view_only);
  EXPECT_TRUE(row.exclusive);
  EXPECT_FALSE(row.online);
  EXPECT_EQ(row.status, HostStatus::None);
  EXPECT_EQ(row.age_unit, AgeUnit::None);
}

TEST(BuildHostRows, OnlineMatching) {
  struct Case {
    const char* what;
    std::string saved_host;
    Protocol protocol;
    DiscoveredService service;
    bool online;
  };
  const Case cases[] = {
      {"case, blanks and dots", " Studio.LOCAL ", Protocol::Vnc, service("s", "", "studio.local.", 5900), true},
      {"by an address", "192.168.1.20", Protocol::Vnc, service("s", "", "mini.local.", 5900, {"192.168.1.20"}), true},
      {"other port", "studio.local", Protocol::Vnc, service("s", "", "studio.local.", 5901), false},
      {"other protocol", "studio.local", Protocol::Rdp, service("s", "", "studio.local.", 5900), false},
      {"rdp service", "pc.local", Protocol::Rdp, service("s", "", "pc.local", 5900, {}, true), true},
      {"v6 without scope", "fe80::1", Protocol::Vnc, service("s", "", "", 5900, {"fe80::1%4"}), false},
      {"v6 with scope", "fe80::1%4", Protocol::Vnc, service("s", "", "", 5900, {"fe80::1%4"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostLists lists;
    lists.saved = {saved("saved", c.saved_host, 5900, c.protocol)};
    add(lists, c.service);
    const auto rows = build_host_rows(lists, kNow, "", SidebarFilter::All, {});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].online, c.online);
    EXPECT_EQ(rows[0].status, c.online ? HostStatus::Online : HostStatus::None);
    EXPECT_EQ(rows.size(), c.online ? 1u : 3u);  // a claimed service is not listed again
  }
}

TEST(BuildHostRows, ASavedHostClaimsOnlyTheFirstMatchingService) {
  HostLists lists;
  lists.saved = {saved("studio", "studio.local", 5900)};
  add(lists, service("b-second", "second", "studio.local", 5900));
  add(lists, service("a-first", "first", "studio.local", 5900));
  const auto rows = build_host_rows(lists, kNow, "", SidebarFilter::All, {});
  EXPECT_EQ(keys(rows), (Names{"studio", "h:nearby", "second"}));
  EXPECT_EQ(rows[2].key, "d:b-second");
}

TEST(BuildHostRows, NearbyRowsAreNamedAndSortedByName) {
  HostLists lists;
  add(lists, service("z", "same", "b.local", 5900));
  add(lists, service("a", "same", "a.local", 5900));
  add(lists, service("m", "", "host.local..", 5900));
  add(lists, service("n", "", "", 5900, {"fe80::9", "10.0.0.9"}));
  const auto rows = build_host_rows(lists, kNow, "", SidebarFilter::Nearby, {});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "host.local");  // unnamed services come first, by instance
  EXPECT_EQ(rows[0].address, "host.local:5900");
  EXPECT_EQ(rows[1].name, "10.0.0.9:5900");
  EXPECT_EQ(rows[2].key, "d:a");
  EXPECT_EQ(rows[3].key, "d:z");
  EXPECT_TRUE(rows[3].online);
  EXPECT_EQ(rows[3].status, HostStatus::Online);
  EXPECT_EQ(rows[3].detail, "b.local:5900, vnc");
}

TEST(BuildHostRows, SearchLooksAtNameThenAddress) {
  HostLists lists;
  lists.saved = {saved("Büro", "192.168.4.2", 5900), saved("Lab", "10.1.1.1", 5900),
                 saved("ΟΔΟΣ", "greek.local", 5900)};
  EXPECT_EQ(keys(build_host_rows(lists, kNow, " 192.168 ", SidebarFilter::All, {})), Names{"Büro"});
  EXPECT_EQ(keys(build_host_rows(lists, kNow, "bü", SidebarFilter::All, {})), Names{"Büro"});
  EXPECT_EQ(keys(build_host_rows(lists, kNow, "ΟΔΟΣ", SidebarFilter::All, {})), Names{"ΟΔΟΣ"});
  EXPECT_EQ(keys(build_host_rows(lists, kNow, "LAB", SidebarFilter::All, {})), Names{"Lab"});
  EXPECT_TRUE(build_host_rows(lists, kNow, "nothing", SidebarFilter::All, {}).empty());
}

TEST(BuildHostRows, RecentRowsKeepTheirIndexAndAge) {
  HostLists lists;
  set_recent_sessions(lists, {recent("hidden", "a.xyz", 5900, 44), recent("shown", "fe80::1", 5901, 3570),
                              recent("old", "b.local", 5900, 5138970)});
  const auto rows = build_host_rows(lists, kNow, "o", SidebarFilter::All, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "h:recent");
  EXPECT_EQ(rows[1].key, "r:1");
  EXPECT_EQ(rows[1].address, "[fe80::1]:5901");
  EXPECT_EQ(rows[1].age_unit, AgeUnit::Hours);
  EXPECT_EQ(rows[1].age_count, 1u);
  EXPECT_EQ(rows[2].key, "r:2");
  EXPECT_EQ(rows[2].age_unit, AgeUnit::Date);
  EXPECT_EQ(rows[2].age_text, "2026-03-03");
}

TEST(BuildHostRows, OpenTabsSetTheStatus) {
  HostLists lists;
  auto p = saved("saved", "saved.local", 5900);
  lists.saved = {p};
  add(lists, service("n", "near", "near.local", 5900));
  set_recent_sessions(lists, {recent("by id", "moved.local", 5900, 10, p.id), recent("by address", "r.local", 5900, 10)});

  const auto status = [&](std::vector<TabPresence> tabs) {
    std::vector<HostStatus> out;
    for (const auto& row : build_host_rows(lists, kNow, "", SidebarFilter::All, tabs)) {
      if (row.kind == HostRowKind::Host) out.push_back(row.status);
    }
    return out;
  };
  using enum HostStatus;
  EXPECT_EQ(status({}), (std::vector{None, Online, None, None}));
  EXPECT_EQ(status({{"other:1", p.id.text(), TabState::Connected}, {"near.local:5900", {}, TabState::Reconnecting},
                    {"r.local:5900", {}, TabState::Connecting}}),
            (std::vector{Connected, Trouble, Connected, Connecting}));
  EXPECT_EQ(status({{"saved.local:5900", {}, TabState::Failed}}), (std::vector{Trouble, Online, None, None}));
}

TEST(BuildHostRows, SavedFoundAndRecentRowsMapTheTabStateAlike) {
  HostLists lists;
  auto p = saved("saved", "saved.local", 5900);
  lists.saved = {p};
  add(lists, service("n", "near", "near.local", 5900));
  set_recent_sessions(lists, {recent("recent", "r.local", 5900, 10)});

  using enum HostStatus;
  struct Case {
    TabState state;
    HostStatus saved, found, recent;
  };
  const Case cases[] = {
      {TabState::Connecting, Connecting, Connecting, Connecting},
      {TabState::Connected, Connected, Connected, Connected},
      {TabState::Reconnecting, Trouble, Trouble, Trouble},
      {TabState::Failed, Trouble, Trouble, Trouble},
  };
  for (const auto& c : cases) {
    const std::vector<TabPresence> tabs = {
        {"other:1", p.id.text(), c.state}, {"near.local:5900", {}, c.state}, {"r.local:5900", {}, c.state}};
    std::vector<HostStatus> got;
    for (const auto& row : build_host_rows(lists, kNow, "", SidebarFilter::All, tabs)) {
      if (row.kind == HostRowKind::Host) got.push_back(row.status);
    }
    EXPECT_EQ(got, (std::vector{c.saved, c.found, c.recent})) << static_cast<int>(c.state);
  }
}

TEST(TabStateForPhase, ClosedDoesNotCount) {
  using enum session_core::SessionPhase;
  EXPECT_EQ(tab_state_for_phase(Closed), std::nullopt);
  EXPECT_EQ(tab_state_for_phase(Reconnecting), TabState::Reconnecting);
  EXPECT_EQ(tab_state_for_phase(Failed), TabState::Failed);
  for (auto phase : {Connected, NegotiatingMedia, MediaActive}) EXPECT_EQ(tab_state_for_phase(phase), TabState::Connected);
  for (auto phase : {Idle, Resolving, AwaitingCredentials, SelectingSession, Disconnecting}) {
    EXPECT_EQ(tab_state_for_phase(phase), TabState::Connecting);
  }
}

TEST(RowKeys, RecentKeyNumbers) {
  HostLists lists;
  set_recent_sessions(lists, {recent("zero", "a", 1, 0), recent("one", "b", 2, 0)});
  const std::pair<std::string_view, const char*> cases[] = {
      {"r:0", "zero"}, {"r:+1", "one"}, {"r:01", "one"}, {"r:2", nullptr}, {"r:+", nullptr},   {"r:-", nullptr},
      {"r:-1", nullptr}, {"r:1a", nullptr}, {"r:", nullptr}, {"r: 1", nullptr}, {"b:0", nullptr},
      {"r:99999999999999999999999", nullptr},
  };
  for (const auto& [key, name] : cases) {
    const auto* entry = find_recent_by_key(lists, key);
    EXPECT_EQ(entry ? std::optional<std::string>(entry->name) : std::nullopt,
              name ? std::optional<std::string>(name) : std::nullopt)
        << key;
    EXPECT_EQ(resolve_row_key(lists, key).has_value(), name != nullptr) << key;
  }
}

TEST(RowKeys, SavedKeyNeedsACanonicalId) {
  HostLists lists;
  lists.saved = {saved("s", "s.local", 5900)};
  const std::string id = lists.saved[0].id.text();
  EXPECT_NE(find_saved_by_key(lists, "b:" + id), nullptr);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(find_saved_by_key(lists, "b:" + upper), nullptr);
  EXPECT_EQ(find_saved_by_key(lists, "b:"), nullptr);
  EXPECT_EQ(find_saved_by_key(lists, "b"), nullptr);
  EXPECT_EQ(find_saved_by_key(lists, "b:" + connection_store::ProfileId::generate().text()), nullptr);
  EXPECT_EQ(resolve_row_key(lists, "b:" + id), (HostTarget{SavedTarget{lists.saved[0].id}}));
}

TEST(RowKeys, ResolveNearbyAndHeaders) {
  HostLists lists;
  add(lists, service("Studio._rfb._tcp", "", "studio.local.", 5901, {}, true));
  EXPECT_EQ(resolve_row_key(lists, "d:Studio._rfb._tcp"),
            (HostTarget{AddressTarget{{Protocol::Rdp, "studio.local", 5901}, "studio.local"}}));
  for (std::string_view key : {"d:studio._rfb._tcp", "d:", "h:nearby", "h:recent", "", "x:1"}) {
    EXPECT_EQ(resolve_row_key(lists, key), std::nullopt) << key;
  }
}

TEST(RowKeys, RecentEntryOpensItsSavedHostWhileItExists) {
  HostLists lists;
  auto p = saved("s", "s.local", 5900);
  lists.saved = {p};
  set_recent_sessions(lists, {recent("entry", "fe80::5", 5900, 0, p.id)});
  lists.recent[0].protocol = Protocol::Rdp;
  EXPECT_EQ(resolve_row_key(lists, "r:0"), (HostTarget{SavedTarget{p.id}}));
  remove_saved_host(lists, p.id);
  EXPECT_EQ(resolve_row_key(lists, "r:0"), (HostTarget{AddressTarget{{Protocol::Rdp, "fe80::5", 5900}, "entry"}}));
}

TEST(HostLists, SavedHostsAreReplacedInPlaceOrAppended) {
  HostLists lists;
  replace_saved_hosts(lists, {saved("a", "a", 1), saved("b", "b", 2), saved("c", "c", 3)});
  auto changed = lists.saved[1];
  changed.name = "b2";
  upsert_saved_host(lists, changed);
  upsert_saved_host(lists, saved("d", "d", 4));
  std::vector<std::string> names;
  for (const auto& p : lists.saved) names.push_back(p.name);
  EXPECT_EQ(names, (Names{"a", "b2", "c", "d"}));
  remove_saved_host(lists, changed.id);
  EXPECT_EQ(lists.saved.size(), 3u);
  EXPECT_EQ(lists.saved[1].name, "c");
}

TEST(HostLists, FailedRecentSessionsAreDropped) {
  HostLists lists;
  auto failed = recent("failed", "f", 1, 0);
  failed.outcome = RecentOutcome::failed("refused");
  set_recent_sessions(lists, {recent("a", "a", 1, 0), failed, recent("b", "b", 1, 0)});
  ASSERT_EQ(lists.recent.size(), 2u);
  EXPECT_EQ(lists.recent[1].name, "b");
}

TEST(HostLists, NearbyChangesApplyInOrder) {
  HostLists lists;
  const std::vector<bonjour_discovery::DiscoveryChange> changes{
      bonjour_discovery::Discovered{service("a", "first", "a.local", 5900)},
      bonjour_discovery::Discovered{service("b", "b", "b.local", 5900)},
      bonjour_discovery::Updated{service("a", "renamed", "a.local", 5900)},
      bonjour_discovery::Gone{"b"},
      bonjour_discovery::Gone{"never-seen"},
  };
  apply_nearby_changes(lists, changes);
  ASSERT_EQ(lists.nearby.size(), 1u);
  EXPECT_EQ(lists.nearby.at("a").name, "renamed");
}

TEST(SameHostName, Rules) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"Studio.local", "studio.LOCAL", true}, {" studio.local. ", "studio.local", true},
      {"studio...", "STUDIO", true},          {"", "", false},
      {"...", ".", false},                    {"studio", "studio2", false},
      {"BÜRO", "büro", false},                {"büro", "büro", true},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_host_name(a, b), same) << a << " / " << b;
}

}  // namespace host_rows_test
}  // namespace velmarquin::app::sidebar

namespace velmarquin::app::sidebar {
namespace host_rows_test {

std::vector<HostRow> rows_with(std::vector<std::pair<std::string, HostRowKind>> entries) {
  std::vector<HostRow> rows;
  for (auto& [key, kind] : entries) {
    HostRow row;
    row.key = key;
    row.kind = kind;
    rows.push_back(row);
  }
  return rows;
}

TEST(Selection, MovesOverHostRowsOnlyAndStopsAtTheEnds) {
  const auto rows = rows_with({{"b:1", HostRowKind::Host},
                               {"h:nearby", HostRowKind::NearbyHeader},
                               {"d:a", HostRowKind::Host},
                               {"h:recent", HostRowKind::RecentHeader},
                               {"r:0", HostRowKind::Host}});
  const std::tuple<std::optional<std::string>, std::int32_t, std::string> cases[] = {
      {"b:1", 1, "d:a"},        {"d:a", 1, "r:0"},  {"r:0", 1, "r:0"},  {"r:0", -1, "d:a"},
      {"b:1", -1, "b:1"},       {"d:a", 0, "r:0"},  {std::nullopt, -1, "b:1"},
      {"gone", 1, "b:1"},       {"h:nearby", 1, "b:1"},
  };
  for (const auto& [selected, step, want] : cases) {
    EXPECT_EQ(moved_selection(rows, selected, step), want) << selected.value_or("none") << " " << step;
  }
  EXPECT_EQ(moved_selection(rows_with({{"h:recent", HostRowKind::RecentHeader}}), "x", 1), std::nullopt);
}

TEST(Selection, KeptWhileListedElseTheFirstHostRow) {
  const auto rows = rows_with({{"h:nearby", HostRowKind::NearbyHeader}, {"d:a", HostRowKind::Host},
                               {"d:b", HostRowKind::Host}});
  EXPECT_EQ(kept_selection(rows, "d:b"), "d:b");
  EXPECT_EQ(kept_selection(rows, "b:gone"), "d:a");
  EXPECT_EQ(kept_selection(rows, "h:nearby"), "d:a");
  EXPECT_EQ(kept_selection(rows, std::nullopt), "d:a");
  EXPECT_EQ(kept_selection(rows_with({{"h:recent", HostRowKind::RecentHeader}}), "h:recent"), std::nullopt);
}

}  // namespace host_rows_test
}  // namespace velmarquin::app::sidebar
