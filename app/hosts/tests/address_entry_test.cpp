// Addresses given to connect to, typed into the sidebar or set for the automatic connection: a
// port that does not read ends in an error that names the address, never in a connection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "hosts_fixture.hpp"
#include "log_capture.hpp"

namespace {

using namespace velmarquin::app;

using AddressEntry = HostsFixture;

TEST_F(AddressEntry, AnAddressWhosePortDoesNotReadStartsNoSession) {
  LogCapture log;
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:99999", "the address \"127.0.0.1:99999\" has a port outside 1 to 65535"},
      {"127.0.0.1:65536", "the address \"127.0.0.1:65536\" has a port outside 1 to 65535"},
      {"127.0.0.1:abc", "the address \"127.0.0.1:abc\" has a port that is not a number"},
      {"127.0.0.1:-1", "the address \"127.0.0.1:-1\" has a port that is not a number"},
      {"127.0.0.1:", "the address \"127.0.0.1:\" has no port after its colon"},
      {":5901", "the address \":5901\" names no host"},
      {"[::1]:99999", "the address \"[::1]:99999\" has a port outside 1 to 65535"},
      {"[::1", "the address \"[::1\" opens a bracket it does not close"},
      {"rdp://host:0", "the address \"host:0\" has a port outside 1 to 65535"},
  };
  for (const auto& [address, error] : cases) {
    hosts.connect_automatically(address);
    EXPECT_EQ(sessions->count(), 0u) << address;
    EXPECT_TRUE(log->has("ERROR velmarquin::app: the session could not start: " + error)) << address;
    EXPECT_EQ(shown_error(), error) << address;
  }
  EXPECT_FALSE(log->has("connecting id="));

  hosts.connect_automatically("[::1]:2");
  ASSERT_EQ(sessions->count(), 1u) << "an IPv6 literal with its port";
  EXPECT_TRUE(log->has("INFO velmarquin::app: connecting id=1 endpoint=[::1]:2 name=[::1]:2"));
}

TEST_F(AddressEntry, TheSidebarFieldSaysWhyEnterOpensNothing) {
  LogCapture log;
  bridge.address_entered("studio:99999");
  EXPECT_EQ(sessions->count(), 0u);
  EXPECT_EQ(shown_error(), "the address \"studio:99999\" has a port outside 1 to 65535");
  EXPECT_TRUE(log->has("DEBUG velmarquin::app::sidebar: the field names neither a host nor an address"));
  bridge.search_edited("studio:9");
  EXPECT_EQ(shown_error(), "") << "typing clears the error";

  bridge.address_entered("my host");
  EXPECT_EQ(shown_error(), "the field names neither a host nor an address");
  bridge.address_entered("127.0.0.1:1");
  EXPECT_EQ(sessions->count(), 1u);
  EXPECT_EQ(shown_error(), "") << "an address that opens clears the error";
}

// What the field takes reaches the session as the address it was read as, port and all.
TEST_F(AddressEntry, EachFormTypedIntoTheFieldConnectsToTheAddressItWasReadAs) {
  LogCapture log;
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "127.0.0.1:5900"},
      {" 127.0.0.1:2 ", "127.0.0.1:2"},
      {"[::1]:3", "[::1]:3"},
      {"[::1]", "[::1]:5900"},
      {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]:5900"},
      {"localhost:4", "localhost:4"},
      {"rdp://127.0.0.1:5", "127.0.0.1:5"},
      {"rdp://127.0.0.2", "127.0.0.2:3389"},
  };
  std::size_t opened = 0;
  for (const auto& [typed, endpoint] : cases) {
    bridge.address_entered(QString::fromStdString(typed));
    ASSERT_EQ(sessions->count(), ++opened) << typed;
    EXPECT_TRUE(log->has(fmt::format("INFO velmarquin::app: connecting id={} endpoint={} name={} ", opened, endpoint,
                                     endpoint)))
        << typed;
  }
}

}  // namespace
