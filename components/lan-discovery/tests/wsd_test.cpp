#include "lan_discovery/wsd.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wsd = lan_discovery::wsd;

namespace wsd_test {

std::string matches(std::initializer_list<std::string_view> bodies) {
  std::string text = "<?xml version=\"1.0\"?><soap:Envelope><soap:Body><wsd:ProbeMatches>";
  for (auto body : bodies) text += fmt::format("<wsd:ProbeMatch>{}</wsd:ProbeMatch>", body);
  return text + "</wsd:ProbeMatches></soap:Body></soap:Envelope>";
}

TEST(WsdProbe, IsTheUntypedProbeOf520Bytes) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string probe = wsd::probe_message(id);
  EXPECT_EQ(probe.size(), 520u);
  EXPECT_TRUE(probe.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap="));
  EXPECT_NE(probe.find("<wsa:MessageID>urn:uuid:" + id + "</wsa:MessageID>"), std::string::npos);
  EXPECT_NE(probe.find("<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"),
            std::string::npos);
  EXPECT_TRUE(probe.ends_with("<wsd:Probe/></soap:Body></soap:Envelope>"));
  EXPECT_EQ(probe.find("Types"), std::string::npos);
  EXPECT_EQ(probe.find_first_of("\n\t"), std::string::npos);
}

TEST(WsdProbe, MessageIdIsAVersion4Uuid) {
  const std::array<std::array<std::uint8_t, 16>, 3> inputs = {{
      {},
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
      {0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e},
  }};
  for (const auto& bytes : inputs) {
    const std::string id = wsd::message_id(bytes);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-') << id;
  }
  EXPECT_EQ(wsd::message_id(inputs[2]), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(wsd::message_id(inputs[0]), "00000000-0000-4000-8000-000000000000");
}

TEST(WsdProbeMatches, KeepsComputersByTheLocalNameOfATypes) {
  struct Case {
    std::string text;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {matches({"<wsd:Types>wsdp:Device pub:Computer</wsd:Types>"}), {true}},
      {matches({"<wsd:Types>Computer</wsd:Types>"}), {true}},
      {matches({"<wsd:Types>wsdp:Device wprt:PrintDeviceType</wsd:Types>"}), {false}},
      {matches({"<wsd:Types>pub:computer</wsd:Types>"}), {false}},
      {matches({"<wsd:Types>pub:ComputerX</wsd:Types>"}), {false}},
      {matches({"<d:Types>pub:Computer</d:Types>"}), {true}},
      {matches({"<wsd:Types>wprt:PrintDeviceType</wsd:Types>", "<wsd:Types>pub:Computer</wsd:Types>"}),
       {false, true}},
      {matches({"<wsd:Types/>"}), {false}},
      {matches({"<wsd:Types>wsdp:Device\tpub:Computer\n</wsd:Types>"}), {true}},
      {matches({"<wsd:Types>wsdp:Device\xe3\x80\x80pub:Computer</wsd:Types>"}), {true}},  // U+3000
      {matches({"<wsa:EndpointReference/>"}), {false}},
      {"not xml at all", {}},
      {"<wsd:ProbeMatches><wsd:ProbeMatch><wsd:Types>pub:Computer</wsd:Types>", {}},  // never closed
      {matches({"<wsd:Types>pub:Computer</wsd:Types>"}) + "<wsd:ProbeMatch>unclosed", {true}},
  };
  for (const auto& c : cases) {
    std::vector<bool> got;
    for (const auto& match : wsd::parse_probe_matches(c.text)) got.push_back(match.is_computer);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(WsdFindElement, MatchesLocalNamesAndStopsAtAMissingClose) {
  const std::string_view text = "<a:X attr=\"1\">one</a:X><Y/><b:X>two</b:X>";
  auto first = wsd::find_element(text, 0, "X");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "one");
  auto second = wsd::find_element(text, first->end, "X");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->content, "two");
  EXPECT_EQ(second->end, text.size());
  auto empty = wsd::find_element(text, 0, "Y");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, "");
  EXPECT_FALSE(wsd::find_element(text, 0, "x"));  // case-sensitive
  EXPECT_FALSE(wsd::find_element("<X>open<X>later</X>", 0, "Y"));
  EXPECT_FALSE(wsd::find_element("<a:X>no close</X><b:X>ok</b:X>", 0, "X"));  // the search ends
  // The first closing tag of the same name ends the element, nesting notwithstanding.
  auto nested = wsd::find_element("<X><X>in</X></X>", 0, "X");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->content, "<X>in");
}

}  // namespace wsd_test
