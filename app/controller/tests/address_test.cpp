#include "velmarquin/app/address.hpp"

#include <gtest/gtest.h>

#include "test_time.hpp"
#include "velmarquin/app/host_lookup.hpp"

namespace velmarquin::app::sidebar {
namespace address_test {

using bonjour_discovery::DiscoveredAddress;
using bonjour_discovery::DiscoveredService;
using connection_store::ConnectionProfile;
using connection_store::Protocol;

TEST(ParseHostPort, LenientVectors) {
  const std::pair<std::string_view, HostPort> cases[] = {
      {"[fe80::1]:5901", {"fe80::1", 5901}}, {"[fe80::1]", {"fe80::1", 5900}},  {"[fe80::1]x", {"fe80::1", 5900}},
      {"[fe80::1]:x", {"fe80::1", 5900}},    {"host:", {"host", 5900}},         {"host:+5901", {"host", 5901}},
      {"host:99999", {"host", 5900}},        {"host:0", {"host", 0}},           {"host:-1", {"host", 5900}},
      {"host:+", {"host", 5900}},            {"fe80::1", {"fe80:", 1}},         {"", {"", 5900}},
      {"studio", {"studio", 5900}},          {"[::1", {"[:", 1}},               {" a:1", {" a", 1}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_host_port(text), want) << text;
}

TEST(ParseConnectAddress, OnlyAMissingPortIsTheDefault) {
  const std::pair<std::string_view, HostPort> good[] = {
      {"studio", {"studio", 5900}},      {" studio:5901 ", {"studio", 5901}}, {"host:+5901", {"host", 5901}},
      {"[::1]:5901", {"::1", 5901}},     {"[::1]", {"::1", 5900}},            {"fe80::1", {"fe80::1", 5900}},
      {"fe80::1%3", {"fe80::1%3", 5900}}, {"127.0.0.1:65535", {"127.0.0.1", 65535}},
  };
  for (const auto& [text, want] : good) EXPECT_EQ(parse_connect_address(text), want) << text;

  const std::string empty_text = "the address must be a non-empty host:port of at most 1024 bytes";
  const std::pair<std::string_view, AddressError> bad[] = {
      {"127.0.0.1:99999",
       {AddressProblem::PortOutOfRange, "the address \"127.0.0.1:99999\" has a port outside 1 to 65535"}},
      {"127.0.0.1:65536",
       {AddressProblem::PortOutOfRange, "the address \"127.0.0.1:65536\" has a port outside 1 to 65535"}},
      {"127.0.0.1:0", {AddressProblem::PortOutOfRange, "the address \"127.0.0.1:0\" has a port outside 1 to 65535"}},
      {"127.0.0.1:abc", {AddressProblem::UnreadablePort, "the address \"127.0.0.1:abc\" has a port that is not a number"}},
      {"127.0.0.1:-1", {AddressProblem::UnreadablePort, "the address \"127.0.0.1:-1\" has a port that is not a number"}},
      {"127.0.0.1:", {AddressProblem::NoPort, "the address \"127.0.0.1:\" has no port after its colon"}},
      {":5900", {AddressProblem::NoHost, "the address \":5900\" names no host"}},
      {"[]:5900", {AddressProblem::NoHost, "the address \"[]:5900\" names no host"}},
      {"[::1]:", {AddressProblem::NoPort, "the address \"[::1]:\" has no port after its colon"}},
      {"[::1]:99999", {AddressProblem::PortOutOfRange, "the address \"[::1]:99999\" has a port outside 1 to 65535"}},
      {"[::1]x", {AddressProblem::UnreadablePort, "the address \"[::1]x\" has a port that is not a number"}},
      {"[::1", {AddressProblem::UnclosedBracket, "the address \"[::1\" opens a bracket it does not close"}},
      {"host:1:2",
       {AddressProblem::MultipleColons,
        "the address \"host:1:2\" has more than one colon; an IPv6 address goes in brackets, as in [::1]:5900"}},
      {"", {AddressProblem::Empty, empty_text}},
      {"   ", {AddressProblem::Empty, empty_text}},
  };
  for (const auto& [text, want] : bad) EXPECT_EQ(parse_connect_address(text), std::unexpected(want)) << text;
  EXPECT_EQ(parse_connect_address(std::string(1024, 'a')), (HostPort{std::string(1024, 'a'), 5900}));
  EXPECT_EQ(parse_connect_address(std::string(1025, 'a')), std::unexpected(AddressError{AddressProblem::TooLong, empty_text}));
}

TEST(ReadFieldTarget, SaysWhyEnterOpensNothing) {
  const std::pair<std::string_view, AddressError> cases[] = {
      {" studio:99999 ", {AddressProblem::PortOutOfRange, "the address \"studio:99999\" has a port outside 1 to 65535"}},
      {"studio:+1", {AddressProblem::UnreadablePort, "the address \"studio:+1\" has a port that is not a number"}},
      {"rdp://pc-7:0", {AddressProblem::PortOutOfRange, "the address \"rdp://pc-7:0\" has a port outside 1 to 65535"}},
      {"my host", {AddressProblem::NotAnAddress, "the field names neither a host nor an address"}},
      {"host/path", {AddressProblem::NotAnAddress, "the field names neither a host nor an address"}},
      {"studio:", {AddressProblem::NoPort, "the address \"studio:\" has no port after its colon"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_field_target(text), std::unexpected(want)) << text;
  EXPECT_EQ(read_field_target("rdp://pc-7/"), (AddressTarget{{Protocol::Rdp, "pc-7", 3389}, std::nullopt}));
}

TEST(ParseFieldAddress, StrictVectors) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {" studio ", "studio:5900"},
      {"studio-2:5901", "studio-2:5901"},
      {"studio_3.local", "studio_3.local:5900"},
      {"studio:0", std::nullopt},
      {"studio:65536", std::nullopt},
      {"studio:+1", std::nullopt},
      {"studio:", std::nullopt},
      {":5900", std::nullopt},
      {"my host", std::nullopt},
      {"my\u00A0host", std::nullopt},
      {"host/path", std::nullopt},
      {"h\u00F6st", std::nullopt},
      {"h\u00F6st:5901", "h\u00F6st:5901"},
      {"fe80::1%3", "[fe80::1%3]:5900"},
      {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:5900"},
      {"fe80::1g", std::nullopt},
      {"[::1]:3389", "[::1]:3389"},
      {"[::1]", "[::1]:5900"},
      {"[::1]x", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[]:5900", std::nullopt},
      {"[::1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_field_address(text, 5900), want) << text;
  EXPECT_EQ(parse_field_address("pc-7", 3389), "pc-7:3389");
}

TEST(ParsePortText, OnlyPlainDigitsInRange) {
  EXPECT_EQ(parse_port_text("1"), 1);
  EXPECT_EQ(parse_port_text("65535"), 65535);
  EXPECT_EQ(parse_port_text("05900"), 5900);
  for (std::string_view bad : {"0", "00000", "+1", "-1", "65536", "059000", "", "1a", " 1"}) {
    EXPECT_EQ(parse_port_text(bad), std::nullopt) << bad;
  }
}

TEST(FormatAddress, BracketsAnUnbracketedIpv6Host) {
  EXPECT_EQ(format_address("fe80::1", 5900), "[fe80::1]:5900");
  EXPECT_EQ(format_address("[fe80::1]", 5900), "[fe80::1]:5900");
  EXPECT_EQ(format_address("studio", 5901), "studio:5901");
}

TEST(FieldAddressTarget, RdpPrefixIsExactAndPicksTheRdpDefault) {
  struct Case {
    std::string_view text;
    std::optional<AddressTarget> want;
  };
  const Case cases[] = {
      {"rdp://pc-7/", AddressTarget{{Protocol::Rdp, "pc-7", 3389}, std::nullopt}},
      {" rdp://pc-7:3390// ", AddressTarget{{Protocol::Rdp, "pc-7", 3390}, std::nullopt}},
      {"RDP://pc-7", std::nullopt},
      {"studio", AddressTarget{{Protocol::Vnc, "studio", 5900}, std::nullopt}},
      {"studio:99999", std::nullopt},
      {"rdp://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(field_address_target(c.text), c.want) << c.text;
}

// Every form the sidebar field takes, read once into the address that every later step uses.
TEST(ReadFieldTarget, EachFormTheFieldTakesGivesOneTypedAddress) {
  const std::pair<std::string_view, HostAddress> good[] = {
      {"192.168.1.20", {Protocol::Vnc, "192.168.1.20", 5900}},
      {"192.168.1.20:5901", {Protocol::Vnc, "192.168.1.20", 5901}},
      {"[fe80::1%3]:5902", {Protocol::Vnc, "fe80::1%3", 5902}},
      {"[::1]", {Protocol::Vnc, "::1", 5900}},
      {"fe80::1", {Protocol::Vnc, "fe80::1", 5900}},
      {"studio.local", {Protocol::Vnc, "studio.local", 5900}},
      {" studio-2:5901 ", {Protocol::Vnc, "studio-2", 5901}},
      {"rdp://pc-7", {Protocol::Rdp, "pc-7", 3389}},
      {"rdp://pc-7:3390/", {Protocol::Rdp, "pc-7", 3390}},
      {"rdp://[::1]:3391", {Protocol::Rdp, "::1", 3391}},
      {"rdp://10.0.0.2", {Protocol::Rdp, "10.0.0.2", 3389}},
      // The field reads no account: one before a port stays part of the host name.
      {"rdp://ann@pc-7:3390", {Protocol::Rdp, "ann@pc-7", 3390}},
  };
  for (const auto& [text, want] : good) {
    const auto read = read_field_target(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->address, want) << text;
    // The text the connection and the tab show is the one the address was formatted to before.
    EXPECT_EQ(read->address.text(), format_address(want.host, want.port)) << text;
  }
  const std::string not_an_address = "the field names neither a host nor an address";
  const std::pair<std::string_view, std::string> bad[] = {
      {"vnc://studio:5901", not_an_address},
      {"vnc://ann@studio", "the address \"vnc://ann@studio\" has a port that is not a number"},
      {"ann@studio", not_an_address},
      {"rdp://pc-7:99999", "the address \"rdp://pc-7:99999\" has a port outside 1 to 65535"},
      {"[::1]:x", "the address \"[::1]:x\" has a port that is not a number"},
      {"[fe80::1", "the address \"[fe80::1\" opens a bracket it does not close"},
      {":5900", "the address \":5900\" names no host"},
  };
  for (const auto& [text, want] : bad) {
    const auto read = read_field_target(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text, want) << text;
  }
}

ConnectionProfile saved(std::string name, std::string host, std::uint16_t port) {
  return ConnectionProfile(std::move(name), std::move(host), port, test::at("2026-01-01T00:00:00Z"));
}

DiscoveredService service(std::string instance, std::string host, std::vector<DiscoveredAddress> addresses,
                          std::uint16_t port) {
  DiscoveredService s;
  s.instance = std::move(instance);
  s.host = std::move(host);
  s.addresses = std::move(addresses);
  s.port = port;
  return s;
}

DiscoveredAddress addr(std::string_view text) {
  auto a = DiscoveredAddress::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(DiscoveredAddress{});
}

TEST(FindSavedHostForAddress, MatchesDirectlyAndThroughWhatANearbyServiceAnnounces) {
  HostLists lists;
  lists.saved.push_back(saved("by ip", "192.168.1.20", 5900));
  lists.saved.push_back(saved("by name", "Studio.local.", 5900));
  lists.nearby.emplace("a", service("a", "mini.local.", {addr("192.168.1.20")}, 5900));
  lists.nearby.emplace("b", service("b", "studio.local.", {addr("192.168.1.30")}, 5900));

  const auto name_of = [&](std::string_view host, std::uint16_t port) -> std::string {
    const auto* p = find_saved_host_for_address(lists, host, port);
    return p ? p->name : "";
  };
  EXPECT_EQ(name_of(" studio.LOCAL ", 5900), "by name");
  EXPECT_EQ(name_of("192.168.1.20", 5900), "by ip");
  EXPECT_EQ(name_of("mini.local", 5900), "by ip");      // the name a service with that address announces
  EXPECT_EQ(name_of("192.168.1.30", 5900), "by name");  // the other way round
  EXPECT_EQ(name_of("mini.local", 5901), "");
  EXPECT_EQ(name_of("other", 5900), "");
}

TEST(FindSavedHostByOwnAddress, IgnoresWhatDiscoveryAnnounces) {
  HostLists lists;
  lists.saved.push_back(saved("bank", "10.0.0.5", 5900));
  // Any machine can announce a name together with a saved host's address.
  lists.nearby.emplace("evil", service("evil", "evil.local.", {addr("10.0.0.5")}, 5900));

  EXPECT_NE(find_saved_host_for_address(lists, "evil.local", 5900), nullptr);
  EXPECT_EQ(find_saved_host_by_own_address(lists, "evil.local", 5900), nullptr);
  const auto* found = find_saved_host_by_own_address(lists, "10.0.0.5", 5900);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "bank");
  EXPECT_EQ(find_saved_host_by_own_address(lists, "10.0.0.5", 5901), nullptr);
}

TEST(DiscoveredAddressesFor, AddressesOfTheNamedHostWithoutUnscopedLinkLocal) {
  HostLists lists;
  lists.nearby.emplace("a", service("a", "studio.local.",
                                    {addr("fe80::1"), addr("192.168.1.30"), addr("fe80::2%4"), addr("2001:db8::7")},
                                    5900));
  lists.nearby.emplace("b", service("b", "studio.local.", {addr("192.168.1.31")}, 5901));
  const auto found = discovered_addresses_for(lists, {Protocol::Vnc, "studio.local", 5900});
  const std::vector<SocketAddress> want{
      {addr("192.168.1.30"), 5900}, {addr("fe80::2%4"), 5900}, {addr("2001:db8::7"), 5900}};
  EXPECT_EQ(found, want);
  EXPECT_TRUE(discovered_addresses_for(lists, {Protocol::Vnc, "unknown.local", 5900}).empty());
  EXPECT_EQ(discovered_addresses_for(lists, {Protocol::Vnc, "STUDIO.local", 5901}).size(), 1u);
}

}  // namespace address_test
}  // namespace velmarquin::app::sidebar
