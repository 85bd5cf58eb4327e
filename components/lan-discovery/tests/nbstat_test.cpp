#include "lan_discovery/nbstat.hpp"

#include <gtest/gtest.h>

#include "nbstat_fixture.hpp"

namespace ld = lan_discovery;
using namespace lan_discovery_test;

namespace nbstat_test {

TEST(NbstatQuery, IsTheWildcardNodeStatusRequest) {
  const auto broadcast = ld::nbstat_query(0x1234, true);
  const std::vector<std::uint8_t> head = {0x12, 0x34, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x20, 0x43, 0x4b};
  const std::vector<std::uint8_t> tail = {0x41, 0x41, 0x00, 0x00, 0x21, 0x00, 0x01};
  ASSERT_EQ(broadcast.size(), 50u);
  EXPECT_EQ(std::vector(broadcast.begin(), broadcast.begin() + 15), head);
  EXPECT_EQ(std::vector(broadcast.end() - 7, broadcast.end()), tail);
  for (std::size_t i = 15; i < 45; ++i) EXPECT_EQ(broadcast[i], 'A') << i;

  const auto direct = ld::nbstat_query(0x1234, false);
  EXPECT_EQ(direct[2], 0x00);
  EXPECT_EQ(direct[3], 0x00);
  EXPECT_TRUE(std::equal(direct.begin() + 4, direct.end(), broadcast.begin() + 4));
}

TEST(NbstatReply, ReadsTheComputerNameAndWorkgroup) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> datagram;
    std::optional<ld::NbstatReply> expected;
  };
  auto cut = [](std::vector<std::uint8_t> d, std::size_t size) {
    d.resize(size);
    return d;
  };
  auto query_flag = [](std::vector<std::uint8_t> d) {
    d[2] &= 0x7f;
    return d;
  };
  std::vector<NameEntry> seventy(70, {"HOST", 0x20, false});
  seventy.push_back({"LATE", 0x00, false});
  std::vector<NameEntry> sixty_four(63, {"HOST", 0x20, false});
  sixty_four.push_back({"LAST", 0x00, false});
  const Case cases[] = {
      {"the three names of a desktop", nbstat_answer(0x1234, desktop7()),
       ld::NbstatReply{"DESKTOP-7", "WORKGROUP", 0x1234}},
      {"74 bytes", cut(nbstat_answer(1, {{"PC", 0x00, false}}), 74), std::nullopt},
      {"a query, not an answer", query_flag(nbstat_answer(1, desktop7())), std::nullopt},
      {"entry 71 is past the 64 read", nbstat_answer(1, seventy), std::nullopt},
      {"entry 64 is read", nbstat_answer(1, sixty_four), ld::NbstatReply{"LAST", std::nullopt, 1}},
      {"a third entry cut off", cut(nbstat_answer(1, desktop7()), 57 + 18 * 3 - 1), std::nullopt},
      {"only group names", nbstat_answer(1, {{"WORKGROUP", 0x00, true}, {"DOMAIN", 0x00, true}}), std::nullopt},
      {"two unique names", nbstat_answer(1, {{"FIRST", 0x00, false}, {"SECOND", 0x00, false}}),
       ld::NbstatReply{"FIRST", std::nullopt, 1}},
      {"Latin-1 byte", nbstat_answer(1, {{"CAF\xc9", 0x00, false}}), ld::NbstatReply{"CAF\xc3\x89", std::nullopt, 1}},
      {"blank name skipped", nbstat_answer(1, {{"", 0x00, false}, {"REAL", 0x00, false}}),
       ld::NbstatReply{"REAL", std::nullopt, 1}},
      {"pointer name, one entry (43 bytes)", nbstat_answer(1, {{"PC", 0x00, false}}, true), std::nullopt},
      {"pointer name, three entries (79 bytes)", nbstat_answer(7, desktop7(), true),
       ld::NbstatReply{"DESKTOP-7", "WORKGROUP", 7}},
      {"no answer records", [] {
         auto d = nbstat_answer(1, desktop7());
         d[7] = 0;
         return d;
       }(), std::nullopt},
      {"wrong record type", [] {
         auto d = nbstat_answer(1, desktop7());
         d[47] = 0x20;
         return d;
       }(), std::nullopt},
      {"a label running past the end", [] {
         std::vector<std::uint8_t> d(80, 0);
         d[2] = 0x80;
         d[7] = 1;
         d[12] = 0x7f;
         return d;
       }(), std::nullopt},
      {"control characters go", nbstat_answer(1, {{"A\x01" "B", 0x00, false}}), ld::NbstatReply{"AB", std::nullopt, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ld::parse_nbstat_reply(c.datagram), c.expected) << c.what;
  }
  EXPECT_EQ(nbstat_answer(1, {{"PC", 0x00, false}}, true).size(), 43u);
  EXPECT_EQ(nbstat_answer(1, desktop7(), true).size(), 79u);
}

}  // namespace nbstat_test
