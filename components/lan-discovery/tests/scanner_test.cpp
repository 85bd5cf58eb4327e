#include "lan_discovery/scanner.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "fakes.hpp"
#include "lan_discovery/nbstat.hpp"
#include "nbstat_fixture.hpp"
#include "scan_fakes.hpp"

namespace bd = bonjour_discovery;
namespace ld = lan_discovery;
using namespace lan_discovery_test;
using namespace std::chrono_literals;

namespace scanner_test {

std::string probe_matches(std::string_view types) {
  return fmt::format(
      "<soap:Envelope><soap:Body><wsd:ProbeMatches><wsd:ProbeMatch><wsa:EndpointReference/>"
      "<wsd:Types>{}</wsd:Types></wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>",
      types);
}

// "+name@address" for Resolved, "-address" for Removed.
std::string describe(const bd::DiscoveryEvent& event) {
  if (const auto* resolved = std::get_if<bd::Resolved>(&event)) {
    const auto& s = resolved->service;
    std::string text = fmt::format("+{}@{}", s.name, s.addresses.at(0).to_text());
    if (auto wg = s.txt.find("workgroup"); wg != s.txt.end()) text += "/" + wg->second;
    return text;
  }
  const auto& instance = std::get<bd::Removed>(event).instance;
  return "-" + instance.substr(0, instance.find("._rdp._lan"));
}

class Scan : public testing::Test {
 protected:
  void make(std::vector<ld::Network> networks = {{ip("192.168.1.10"), ip("255.255.255.0")}}) {
    ld::ScanEnvironment environment;
    environment.clock = clock.reader();
    environment.networks = [networks] { return networks; };
    environment.random = [this](std::span<std::uint8_t> out) {
      for (auto& byte : out) byte = static_cast<std::uint8_t>(++random_counter);
      return random_works;
    };
    state = std::make_unique<ld::ScanState>(std::move(environment), std::make_unique<FakeTransport>(transport),
                                            std::make_unique<FakeChecks>(checks), queue, stop, error_slot,
                                            rdp_switch);
  }
  void iterate() { ASSERT_TRUE(state->iterate()); }
  void next_round() {
    clock.advance(20s);
    iterate();
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto event = queue->try_pop()) out.push_back(describe(*event));
    return out;
  }
  void netbios_reply(const char* from, std::vector<NameEntry> entries, std::optional<std::uint16_t> id = {}) {
    transport->netbios_answer(ip(from), nbstat_answer(id.value_or(state->transaction_id()), entries));
  }

  FakeClock clock;
  std::shared_ptr<TransportScript> transport = std::make_shared<TransportScript>();
  std::shared_ptr<ChecksScript> checks = std::make_shared<ChecksScript>();
  std::shared_ptr<bd::EventQueue> queue = std::make_shared<bd::EventQueue>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bd::ErrorSlot> error_slot = std::make_shared<bd::ErrorSlot>();
  std::shared_ptr<std::atomic<bool>> rdp_switch = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<ld::ScanState> state;
  int random_counter = 0;
  bool random_works = true;
};

TEST_F(Scan, FirstRoundProbesEveryNetworkAtOnce) {
  discovery_test::LogCapture log;
  make();
  iterate();
  EXPECT_EQ(state->round(), 1u);
  const auto sent = transport->take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].socket, "netbios");
  EXPECT_EQ(sent[0].to.to_string(), "192.168.1.255");
  const auto query = ld::nbstat_query(state->transaction_id(), true);
  EXPECT_EQ(sent[0].bytes, std::vector<std::uint8_t>(query.begin(), query.end()));
  EXPECT_EQ(sent[1].socket, "wsd");
  EXPECT_EQ(sent[1].to.to_string(), "192.168.1.10");
  EXPECT_EQ(sent[1].bytes.size(), 520u);
  const auto probes = log.sink().with_target("lan_discovery");
  ASSERT_EQ(probes.size(), 1u);  // switch off at start: no "switched" line
  EXPECT_EQ(probes[0].message, "LAN probe");
  EXPECT_EQ(probes[0].level, logging::Level::Debug);
  EXPECT_EQ(probes[0].field("round"), "1");
  EXPECT_EQ(probes[0].field("networks"), "1");
  EXPECT_EQ(probes[0].field("sent"), "2");

  // Nothing more until the period has passed since the sending.
  clock.advance(19s);
  iterate();
  EXPECT_TRUE(transport->take_sent().empty());
  clock.advance(1s);
  iterate();
  EXPECT_EQ(state->round(), 2u);
  EXPECT_EQ(transport->take_sent().size(), 2u);
}

TEST_F(Scan, RoundFailuresAreStoredOnlyWhenNothingWasSent) {
  struct Case {
    std::vector<ld::Network> networks;
    bool netbios_fails;
    bool wsd_fails;
    std::optional<std::string> stored;
  };
  const std::vector<ld::Network> one = {{ip("192.168.1.10"), ip("255.255.255.0")}};
  const Case cases[] = {
      {{}, false, false, std::nullopt},  // loopback only: nothing to send, nothing wrong
      {one, true, true, "WS-Discovery on 192.168.1.10: Network is unreachable"},
      {one, true, false, std::nullopt},
      {one, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    transport = std::make_shared<TransportScript>();
    error_slot = std::make_shared<bd::ErrorSlot>();
    if (c.netbios_fails) transport->netbios_send_error = "Network is unreachable";
    if (c.wsd_fails) transport->wsd_send_error = "Network is unreachable";
    make(c.networks);
    iterate();
    EXPECT_EQ(error_slot->take(), c.stored) << c.networks.size() << c.netbios_fails << c.wsd_fails;
  }
}

TEST_F(Scan, HostsAreReportedAtOnceAndWithdrawnAtTheFourthSilentRound) {
  make();
  iterate();
  netbios_reply("192.168.1.20", desktop7());
  netbios_reply("192.168.1.21", {{"OLD-ROUND", 0x00, false}}, static_cast<std::uint16_t>(state->transaction_id() + 1));
  iterate();
  iterate();
  EXPECT_EQ(events(), std::vector<std::string>{"+DESKTOP-7@192.168.1.20/WORKGROUP"});
  for (int round = 2; round <= 4; ++round) {
    next_round();
    EXPECT_EQ(events(), std::vector<std::string>{}) << round;
  }
  next_round();
  EXPECT_EQ(state->round(), 5u);
  EXPECT_EQ(events(), std::vector<std::string>{"-192.168.1.20"});
  EXPECT_TRUE(state->hosts().empty());
}

TEST_F(Scan, ReplyOfThePreviousRoundIsIgnored) {
  make();
  iterate();
  const auto old_id = state->transaction_id();
  next_round();
  ASSERT_NE(state->transaction_id(), old_id);
  netbios_reply("192.168.1.20", desktop7(), old_id);
  iterate();
  EXPECT_TRUE(events().empty());
}

TEST_F(Scan, WsDiscoveryComputersAreReportedByAddressThenAskedTheirName) {
  make();
  iterate();
  transport->take_sent();
  transport->wsd_answer(ip("192.168.1.30"), probe_matches("wsdp:Device wprt:PrintDeviceType"));
  iterate();
  transport->wsd_answer(ip("192.168.1.20"), probe_matches("wsdp:Device pub:Computer"));
  iterate();
  EXPECT_EQ(events(), std::vector<std::string>{"+192.168.1.20@192.168.1.20"});
  auto sent = transport->take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to.to_string(), "192.168.1.20");
  const auto direct = ld::nbstat_query(state->transaction_id(), false);
  EXPECT_EQ(sent[0].bytes, std::vector<std::uint8_t>(direct.begin(), direct.end()));

  // A second answer in the same round asks nothing more.
  transport->wsd_answer(ip("192.168.1.20"), probe_matches("pub:Computer"));
  iterate();
  EXPECT_TRUE(transport->take_sent().empty());
  netbios_reply("192.168.1.20", desktop7());
  iterate();
  EXPECT_EQ(events(), (std::vector<std::string>{"+192.168.1.20@192.168.1.20", "+DESKTOP-7@192.168.1.20/WORKGROUP"}));
  // Named now: later answers are not followed by a query.
  next_round();
  transport->take_sent();
  transport->wsd_answer(ip("192.168.1.20"), probe_matches("pub:Computer"));
  iterate();
  EXPECT_TRUE(transport->take_sent().empty());
  EXPECT_EQ(state->hosts().count(ip("192.168.1.30")), 0u);
}

TEST_F(Scan, AnswersFromOutsideTheRoundsNetworksAreIgnored) {
  *rdp_switch = true;
  make({{ip("10.77.0.1"), ip("255.255.255.0")}});
  iterate();
  transport->take_sent();
  netbios_reply("192.0.2.7", desktop7());
  iterate();
  transport->wsd_answer(ip("192.0.2.8"), probe_matches("pub:Computer"));
  iterate();
  transport->wsd_answer(ip("10.78.0.2"), probe_matches("pub:Computer"));
  iterate();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(state->hosts().empty());
  EXPECT_TRUE(transport->take_sent().empty());  // no direct query
  EXPECT_TRUE(checks->take_spawned().empty());  // and no connection
}

TEST_F(Scan, WithChecksOnAHostIsReportedOnlyWhileItsPortIsOpen) {
  discovery_test::LogCapture log;
  *rdp_switch = true;
  make();
  iterate();
  const auto lines = log.sink().with_target("lan_discovery");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].message, "Remote Desktop port checks switched");
  EXPECT_EQ(lines[0].field("checking"), "true");

  netbios_reply("192.168.1.20", desktop7());
  iterate();
  netbios_reply("192.168.1.21", {{"CLOSED", 0x00, false}});
  iterate();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(checks->take_spawned(), (std::vector<Address>{ip("192.168.1.20"), ip("192.168.1.21")}));
  checks->finish(ip("192.168.1.20"), true);
  checks->finish(ip("192.168.1.21"), false);
  checks->finish(ip("192.168.1.99"), true);  // not in the table
  iterate();
  EXPECT_EQ(events(), std::vector<std::string>{"+DESKTOP-7@192.168.1.20/WORKGROUP"});

  // Answers within three rounds of the last check start none.
  for (int i = 0; i < 2; ++i) {
    next_round();
    netbios_reply("192.168.1.20", desktop7());
    iterate();
  }
  EXPECT_TRUE(checks->take_spawned().empty());
  events();
  next_round();  // round 4: three rounds after the check of round 1
  netbios_reply("192.168.1.20", desktop7());
  iterate();
  EXPECT_EQ(checks->take_spawned(), std::vector<Address>{ip("192.168.1.20")});
  checks->finish(ip("192.168.1.20"), false);
  iterate();
  EXPECT_EQ(events(), (std::vector<std::string>{"+DESKTOP-7@192.168.1.20/WORKGROUP", "-192.168.1.20"}));
  EXPECT_EQ(state->hosts().count(ip("192.168.1.20")), 1u);  // withdrawn, not forgotten
  checks->finish(ip("192.168.1.20"), true);
  iterate();
  EXPECT_EQ(events(), std::vector<std::string>{"+DESKTOP-7@192.168.1.20/WORKGROUP"});
}

TEST_F(Scan, SwitchingChecksOffReportsTheHeldBackAndOnChecksEveryHost) {
  *rdp_switch = true;
  make();
  iterate();
  for (const char* host : {"192.168.1.40", "192.168.1.5", "192.168.1.30"}) {
    netbios_reply(host, {{"PC", 0x00, false}});
    iterate();
  }
  checks->finish(ip("192.168.1.30"), true);
  checks->finish(ip("192.168.1.40"), false);
  iterate();
  EXPECT_EQ(events(), std::vector<std::string>{"+PC@192.168.1.30"});
  checks->take_spawned();

  *rdp_switch = false;
  iterate();
  EXPECT_FALSE(state->checking());
  EXPECT_EQ(events(), (std::vector<std::string>{"+PC@192.168.1.5", "+PC@192.168.1.40"}));  // address order

  *rdp_switch = true;
  iterate();
  EXPECT_EQ(checks->take_spawned(), (std::vector<Address>{ip("192.168.1.5"), ip("192.168.1.30"), ip("192.168.1.40")}));
  EXPECT_TRUE(events().empty());  // nobody is withdrawn by the switch itself
  for (const auto& [address, host] : state->hosts()) EXPECT_EQ(host.rdp, ld::RdpState::Unknown);
}

TEST_F(Scan, AFullTableIgnoresNewHostsAndAsksThemNothing) {
  make({{ip("10.0.0.1"), ip("255.255.0.0")}});
  iterate();
  for (int i = 0; i < 256; ++i) {
    transport->netbios_answer(Address(ip("10.0.1.0").to_uint() + static_cast<std::uint32_t>(i)),
                              nbstat_answer(state->transaction_id(), {{"PC", 0x00, false}}));
    iterate();
  }
  EXPECT_EQ(events().size(), 256u);
  transport->take_sent();
  netbios_reply("10.0.9.9", {{"LATE", 0x00, false}});
  iterate();
  transport->wsd_answer(ip("10.0.9.8"), probe_matches("pub:Computer"));
  iterate();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(transport->take_sent().empty());
  EXPECT_EQ(state->hosts().size(), 256u);
}

TEST_F(Scan, StoppingEndsTheLoopAndALostReceiverStopsIt) {
  make();
  iterate();
  netbios_reply("192.168.1.20", desktop7());
  queue->close_receiver();
  iterate();
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(state->iterate());
  state.reset();
  EXPECT_TRUE(checks->destroyed);
}

// Waits as the real sockets do, for the wake-up or the next round; the fakes have nothing to wait for.
struct WaitingTransport final : ld::ScanTransport {
  WaitingTransport(std::shared_ptr<TransportScript> script, std::shared_ptr<std::atomic<int>> waits)
      : inner(std::move(script)), waits(std::move(waits)) {}
  std::expected<void, std::string> send_netbios(std::span<const std::uint8_t> d, Address to) override {
    return inner.send_netbios(d, to);
  }
  std::expected<void, std::string> send_probe(std::string_view t, Address a) override { return inner.send_probe(t, a); }
  void wait(std::chrono::milliseconds at_most, const ld::Wakeup& wakeup) override {
    pollfd watched{wakeup.fd(), POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(at_most.count()));
    ++*waits;
  }
  std::optional<ld::Datagram> receive_netbios(std::span<std::uint8_t> b) override { return inner.receive_netbios(b); }
  std::optional<ld::Datagram> receive_wsd(std::span<std::uint8_t> b) override { return inner.receive_wsd(b); }
  FakeTransport inner;
  std::shared_ptr<std::atomic<int>> waits;
};

TEST(Scanner, ReportsAStoredFailureAtOnceSleepsBetweenRoundsAndStopsAtOnce) {
  auto transport = std::make_shared<TransportScript>();
  transport->netbios_send_error = "boom";
  transport->wsd_send_error = "boom";
  auto checks = std::make_shared<ChecksScript>();
  auto waits = std::make_shared<std::atomic<int>>(0);
  ld::ScanEnvironment environment;
  environment.networks = [] { return std::vector<ld::Network>{{ip("192.168.1.10"), ip("255.255.255.0")}}; };
  auto scanner = ld::start_with(std::move(environment), std::make_unique<WaitingTransport>(transport, waits),
                                std::make_unique<FakeChecks>(checks), std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(scanner);
  // The failure cuts the poll's wait short: it does not wait for its timeout.
  const auto polled_at = std::chrono::steady_clock::now();
  auto polled = (*scanner)->poll_event(30s);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(), bd::DiscoveryError::failure("WS-Discovery on 192.168.1.10: boom"));
  EXPECT_LT(std::chrono::steady_clock::now() - polled_at, 10s);
  auto again = (*scanner)->poll_event(300ms);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Between rounds the thread sleeps; a wake-up makes it look once more.
  const int waits_before = waits->load();
  EXPECT_LE(waits_before, 2);
  (*scanner)->wake();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waits->load() == waits_before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(waits->load(), waits_before + 1);
  const auto stopping = std::chrono::steady_clock::now();
  (*scanner)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  EXPECT_EQ((*scanner)->poll_event(10ms).error(), bd::DiscoveryError::stopped());
  (*scanner)->stop();  // a second stop has nothing to wait for
  scanner->reset();
  EXPECT_TRUE(checks->destroyed);
}

}  // namespace scanner_test
