#include "bonjour_discovery/source.hpp"

#include <gtest/gtest.h>

namespace bd = bonjour_discovery;

namespace source_test {

bd::DiscoveredAddress addr(std::string_view text) {
  auto parsed = bd::DiscoveredAddress::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(bd::DiscoveredAddress{});
}

TEST(CleanText, RemovesControlsThenTruncatesByCharactersThenTrims) {
  struct Case {
    std::string_view input;
    std::size_t limit;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  B\xc3\xbcro\x07PC  ", 3, "B"},
      {"  B\xc3\xbcro\x07PC  ", 128, "B\xc3\xbcroPC"},
      {"Mac\x01", 128, "Mac"},
      {"\x01\x02 \t\x7f", 128, ""},
      {"a\xc2\x85\xc2\x9f" "b", 128, "ab"},            // C1 controls go
      {"\xe2\x80\x83name\xe3\x80\x80", 128, "name"},  // Unicode spaces are trimmed
      {"\xd0\x9f\xd0\xba", 1, "\xd0\x9f"},            // the limit counts characters, not bytes
      {"ok\xff", 128, "ok\xef\xbf\xbd"},               // a stray byte becomes the replacement character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bd::clean_text(c.input, c.limit), c.expected) << c.input;
  }
}

TEST(DiscoveredServiceTarget, PrefersHostThenAUsableAddress) {
  struct Case {
    std::string host;
    std::vector<std::string_view> addresses;
    std::string expected;
  };
  const Case cases[] = {
      {"mac.local.", {}, "mac.local:5900"},
      {"", {"fe80::1", "192.168.1.20"}, "192.168.1.20:5900"},
      {"", {"fe80::1%7"}, "[fe80::1%7]:5900"},
      {"", {"fe80::1"}, "[fe80::1]:5900"},
      {"", {"2001:db8:0:0:0:0:0:1"}, "[2001:db8::1]:5900"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    bd::DiscoveredService service;
    service.host = c.host;
    service.port = 5900;
    for (auto text : c.addresses) service.addresses.push_back(addr(text));
    EXPECT_EQ(service.target(), c.expected);
  }
}

TEST(DiscoveredAddress, EqualityNeedsTheSameScope) {
  EXPECT_EQ(addr("fe80::1%3"), addr("fe80::1%3"));
  EXPECT_NE(addr("fe80::1%3"), addr("fe80::1"));
  EXPECT_NE(addr("fe80::1%3"), addr("fe80::1%4"));
  EXPECT_NE(addr("0.0.0.1"), addr("::1"));
  EXPECT_FALSE(bd::DiscoveredAddress::parse("10.0.0.1%2"));
  EXPECT_FALSE(bd::DiscoveredAddress::parse("fe80::1%"));
}

TEST(DiscoveryError, Texts) {
  EXPECT_EQ(bd::to_string(bd::DiscoveryError::start_failed("no daemon")),
            "the discovery backend could not be started: no daemon");
  EXPECT_EQ(fmt::format("{}", bd::DiscoveryError::stopped()), "the discovery backend stopped");
  EXPECT_EQ(bd::to_string(bd::DiscoveryError::failure("socket closed")), "discovery failure: socket closed");
}

}  // namespace source_test
