#include "bonjour_discovery/dnssd.hpp"

#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "bonjour_discovery/avahi_calls.hpp"
#include "fakes.hpp"

namespace bd = bonjour_discovery;
namespace dnssd = bonjour_discovery::dnssd;
using namespace std::chrono_literals;
using bonjour_discovery::dnssd::AvahiCalls;

namespace dnssd_test {

// Plays avahi-daemon and the client library: records what the browse asks for, and lets the test
// run Avahi's callbacks.
struct FakeAvahi {
  struct Resolver {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name;
    bool freed = false;
  };

  static inline FakeAvahi* current = nullptr;

  int client_new_error = 0;  // non-zero: the client cannot be made
  bool browser_fails = false;
  int client_errno = AVAHI_ERR_DISCONNECTED;
  AvahiClientFlags client_flags{};
  void* client_userdata = nullptr;
  std::string browse_type, browse_domain;
  AvahiIfIndex browse_interface = 0;
  AvahiProtocol browse_protocol = 0;
  void* browse_userdata = nullptr;
  std::vector<std::unique_ptr<Resolver>> resolvers;
  int locks = 0;
  int unlocks = 0;
  bool poll_stopped = false, client_freed = false, poll_freed = false, browser_freed = false;

  FakeAvahi() { current = this; }
  ~FakeAvahi() { current = nullptr; }

  std::size_t open_resolvers() const {
    std::size_t n = 0;
    for (const auto& r : resolvers) n += r->freed ? 0 : 1;
    return n;
  }
  AvahiServiceResolver* handle(std::size_t index) { return reinterpret_cast<AvahiServiceResolver*>(resolvers.at(index).get()); }

  void announce(const char* name, AvahiIfIndex interface = 2, AvahiProtocol protocol = AVAHI_PROTO_INET,
                AvahiBrowserEvent event = AVAHI_BROWSER_NEW) {
    dnssd::browse_callback(nullptr, interface, protocol, event, name, "_rfb._tcp", "local",
                           static_cast<AvahiLookupResultFlags>(0), browse_userdata);
  }
  void withdraw(const char* name, AvahiIfIndex interface = 2, AvahiProtocol protocol = AVAHI_PROTO_INET) {
    announce(name, interface, protocol, AVAHI_BROWSER_REMOVE);
  }
  void resolve(std::size_t index, const char* host, const char* address, std::uint16_t port,
               AvahiStringList* txt = nullptr, AvahiResolverEvent event = AVAHI_RESOLVER_FOUND) {
    const Resolver& r = *resolvers.at(index);
    AvahiAddress a{};
    if (std::string_view(address).find(':') != std::string_view::npos) {
      a.proto = AVAHI_PROTO_INET6;
      inet_pton(AF_INET6, address, a.data.ipv6.address);
    } else {
      a.proto = AVAHI_PROTO_INET;
      inet_pton(AF_INET, address, &a.data.ipv4.address);
    }
    dnssd::resolve_callback(handle(index), r.interface, r.protocol, event, r.name.c_str(), "_rfb._tcp", "local", host,
                            &a, port, txt, static_cast<AvahiLookupResultFlags>(0), browse_userdata);
  }

  static AvahiCalls calls() {
    return AvahiCalls{
        [] { return reinterpret_cast<AvahiThreadedPoll*>(current); },
        [](AvahiThreadedPoll*) { return static_cast<const AvahiPoll*>(nullptr); },
        [](AvahiThreadedPoll*) { return 0; },
        [](AvahiThreadedPoll*) {
          current->poll_stopped = true;
          return 0;
        },
        [](AvahiThreadedPoll*) { ++current->locks; },
        [](AvahiThreadedPoll*) { ++current->unlocks; },
        [](AvahiThreadedPoll*) { current->poll_freed = true; },
        [](const AvahiPoll*, AvahiClientFlags flags, AvahiClientCallback, void* userdata, int* error) {
          current->client_flags = flags;
          current->client_userdata = userdata;
          if (current->client_new_error != 0) {
            *error = current->client_new_error;
            return static_cast<AvahiClient*>(nullptr);
          }
          return reinterpret_cast<AvahiClient*>(current);
        },
        [](AvahiClient*) { current->client_freed = true; },
        [](AvahiClient*) { return current->client_errno; },
        [](AvahiClient*, AvahiIfIndex interface, AvahiProtocol protocol, const char* type, const char* domain,
           AvahiLookupFlags, AvahiServiceBrowserCallback, void* userdata) {
          current->browse_type = type;
          current->browse_domain = domain;
          current->browse_interface = interface;
          current->browse_protocol = protocol;
          current->browse_userdata = userdata;
          return current->browser_fails ? nullptr : reinterpret_cast<AvahiServiceBrowser*>(current);
        },
        [](AvahiServiceBrowser*) {
          current->browser_freed = true;
          return 0;
        },
        [](AvahiClient*, AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char*, const char*,
           AvahiProtocol, AvahiLookupFlags, AvahiServiceResolverCallback, void*) {
          current->resolvers.push_back(std::make_unique<Resolver>(Resolver{interface, protocol, name}));
          return reinterpret_cast<AvahiServiceResolver*>(current->resolvers.back().get());
        },
        [](AvahiServiceResolver* resolver) {
          reinterpret_cast<Resolver*>(resolver)->freed = true;
          return 0;
        },
    };
  }
};

class Browse : public testing::Test {
 protected:
  void SetUp() override {
    auto started = dnssd::browse_with(calls);
    ASSERT_TRUE(started);
    backend = std::move(*started);
  }
  std::vector<bd::DiscoveryEvent> drain() {
    std::vector<bd::DiscoveryEvent> out;
    for (;;) {
      auto polled = backend->poll_event(1ms);
      if (!polled || !*polled) return out;
      out.push_back(std::move(**polled));
    }
  }
  FakeAvahi avahi;
  AvahiCalls calls = FakeAvahi::calls();
  std::unique_ptr<dnssd::DnsSdBackend> backend;
};

TEST_F(Browse, BrowsesRfbInLocalOnEveryInterfaceAndProtocol) {
  EXPECT_EQ(avahi.browse_type, "_rfb._tcp");
  EXPECT_EQ(avahi.browse_domain, "local");
  EXPECT_EQ(avahi.browse_interface, AVAHI_IF_UNSPEC);
  EXPECT_EQ(avahi.browse_protocol, AVAHI_PROTO_UNSPEC);
  EXPECT_EQ(avahi.client_flags, static_cast<AvahiClientFlags>(0));
}

TEST(BrowseStart, FailuresNameTheAvahiStatus) {
  struct Case {
    int client_error;
    bool browser_fails;
    std::string text;
  };
  const Case cases[] = {
      {AVAHI_ERR_NO_DAEMON, false, "the Avahi browse failed with status -26"},
      {0, true, fmt::format("the Avahi browse failed with status {}", AVAHI_ERR_INVALID_SERVICE_TYPE)},
  };
  for (const auto& c : cases) {
    discovery_test::LogCapture log;
    FakeAvahi avahi;
    avahi.client_new_error = c.client_error;
    avahi.browser_fails = c.browser_fails;
    avahi.client_errno = AVAHI_ERR_INVALID_SERVICE_TYPE;
    const auto calls = FakeAvahi::calls();
    auto started = dnssd::browse_with(calls);
    ASSERT_FALSE(started);
    EXPECT_EQ(bd::to_string(started.error()), bd::to_string(bd::DiscoveryError::start_failed(c.text)));
    EXPECT_TRUE(avahi.poll_freed);
    EXPECT_EQ(avahi.client_freed, c.client_error == 0);
    const auto lines = log.sink().with_target("bonjour_discovery::dnssd");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::Level::Warn);
    if (c.client_error == AVAHI_ERR_NO_DAEMON) {
      EXPECT_EQ(lines[0].field("error"), "Daemon not running");
    }
  }
}

TEST_F(Browse, EachInterfaceAndProtocolIsResolvedAndTheLastToGoRemoves) {
  avahi.announce("Office.Mac", 2, AVAHI_PROTO_INET);
  avahi.announce("Office.Mac", 3, AVAHI_PROTO_INET6);
  avahi.announce("Office.Mac", 2, AVAHI_PROTO_INET);  // again while open: nothing new
  ASSERT_EQ(avahi.resolvers.size(), 2u);

  AvahiStringList* txt = avahi_string_list_new("id=42", "flag", "id=43", nullptr);
  avahi.resolve(0, "peer-b.local", "10.77.0.2", 5900, txt);
  avahi_string_list_free(txt);
  avahi.resolve(1, "peer-b.local", "fe80::1", 5900);
  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  const auto& first = std::get<bd::Resolved>(events[0]).service;
  EXPECT_EQ(first.instance, "Office\\.Mac._rfb._tcp.local");
  EXPECT_EQ(first.name, "Office.Mac");
  EXPECT_EQ(first.host, "peer-b.local");
  ASSERT_EQ(first.addresses.size(), 1u);
  EXPECT_EQ(first.addresses[0].to_text(), "10.77.0.2");
  EXPECT_EQ(first.interface_index, 2u);
  EXPECT_EQ(first.port, 5900);
  EXPECT_FALSE(first.rdp);
  EXPECT_EQ(first.txt, (std::map<std::string, std::string>{{"id", "43"}}));  // a key without value is left out
  EXPECT_EQ(std::get<bd::Resolved>(events[1]).service.addresses.at(0).to_text(), "fe80::1%3");
  // Completed resolves are released by the next poll, under the poll's lock.
  EXPECT_EQ(avahi.open_resolvers(), 0u);
  EXPECT_EQ(avahi.locks, avahi.unlocks);
  EXPECT_GT(avahi.locks, 0);

  avahi.withdraw("Office.Mac", 2, AVAHI_PROTO_INET);
  EXPECT_TRUE(drain().empty());
  avahi.withdraw("Office.Mac", 3, AVAHI_PROTO_INET6);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<bd::Removed>(events[0]).instance, "Office\\.Mac._rfb._tcp.local");
  avahi.withdraw("Office.Mac", 3, AVAHI_PROTO_INET6);  // nothing left to remove
  EXPECT_TRUE(drain().empty());
}

TEST_F(Browse, ResultsWithoutAPortOrThatFailGiveNothingButAreReleased) {
  avahi.announce("NoPort");
  avahi.announce("Broken");
  avahi.resolve(0, "h.local", "10.0.0.1", 0);
  avahi.resolve(1, "h.local", "10.0.0.1", 5900, nullptr, AVAHI_RESOLVER_FAILURE);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(avahi.open_resolvers(), 0u);
  avahi.announce("NoPort");  // a fresh announcement resolves afresh
  EXPECT_EQ(avahi.resolvers.size(), 3u);
}

TEST_F(Browse, TextsAreDecodedLenientlyAndCut) {
  std::string long_host(5000, 'h');
  avahi.announce("Bad\xff");
  avahi.resolve(0, long_host.c_str(), "10.0.0.1", 5900);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  const auto& service = std::get<bd::Resolved>(events[0]).service;
  EXPECT_EQ(service.name, "Bad\xef\xbf\xbd");
  EXPECT_EQ(service.host.size(), 4096u);
}

TEST(DisplayName, UnescapesTheJoinedInstance) {
  struct Case {
    std::string_view instance;
    std::string_view name;
  };
  const Case cases[] = {
      {"Office\\.Mac._rfb._tcp.local", "Office.Mac"},
      {"Office\\032Mac._rfb._tcp.local", "Office Mac"},
      {"a\\\\b._rfb._tcp.local", "a\\b"},
      {"plain name", "plain name"},
      {"trailing\\", "trailing"},
      {"\\060img\\032src\\061http\\058\\047\\04710.77.0.2\\0588080\\047x\\062\\032Mac._rfb._tcp.local",
       "<img src=http://10.77.0.2:8080/x> Mac"},
      {"\\999x", "999x"},  // no byte has that value: the backslash only goes
      {"Caf\\195\\169._rfb._tcp.local", "Caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(dnssd::display_name(c.instance), c.name) << c.instance;
}

TEST_F(Browse, AtMost512ResolvesAreOpen) {
  for (int i = 0; i < 513; ++i) avahi.announce(fmt::format("host-{}", i).c_str());
  EXPECT_EQ(avahi.resolvers.size(), 512u);
  avahi.resolve(0, "h.local", "10.0.0.1", 5900);
  EXPECT_EQ(drain().size(), 1u);
  avahi.announce("host-512");
  EXPECT_EQ(avahi.resolvers.size(), 513u);
  EXPECT_EQ(avahi.resolvers.back()->name, "host-512");
}

TEST_F(Browse, AFailureIsReportedOnceWithTheLatestText) {
  avahi.client_errno = AVAHI_ERR_DISCONNECTED;
  avahi.announce("x", 2, AVAHI_PROTO_INET, AVAHI_BROWSER_FAILURE);
  avahi.client_errno = AVAHI_ERR_NO_DAEMON;
  dnssd::client_callback(nullptr, AVAHI_CLIENT_FAILURE, avahi.client_userdata);
  auto polled = backend->poll_event(1ms);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(),
            bd::DiscoveryError::failure("the system could not browse for screen sharing services: error -26"));
  polled = backend->poll_event(1ms);
  ASSERT_TRUE(polled);
  EXPECT_FALSE(*polled);
}

TEST_F(Browse, StopReleasesEverythingOnceAndLateCallbacksDoNothing) {
  discovery_test::LogCapture log;
  avahi.announce("open-one");
  avahi.announce("open-two");
  backend->stop();
  EXPECT_EQ(avahi.open_resolvers(), 0u);
  EXPECT_TRUE(avahi.browser_freed && avahi.poll_stopped && avahi.client_freed && avahi.poll_freed);
  EXPECT_EQ(avahi.locks, avahi.unlocks);
  auto lines = log.sink().with_target("bonjour_discovery::dnssd");
  std::erase_if(lines, [](const auto& line) { return line.message == "service announced"; });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "cancelling open resolves");
  EXPECT_EQ(lines[0].field("resolves"), "2");
  EXPECT_EQ(backend->poll_event(1ms).error(), bd::DiscoveryError::stopped());
  const int locks = avahi.locks;
  backend->stop();
  EXPECT_EQ(avahi.locks, locks);
}

}  // namespace dnssd_test
