#include "apple_media/ssrc_run.hpp"

#include <gtest/gtest.h>

namespace ssrc_run_test {

using apple_media::choose_ssrc_run;
using apple_media::SsrcCount;
using SsrcRun = std::optional<std::vector<std::uint32_t>>;

TEST(ChooseSsrcRun, FirstConsecutiveRunWithEnoughPackets) {
  const std::vector<std::uint32_t> none;
  const std::vector<std::uint32_t> retired{1000, 1001};
  const struct {
    const char* name;
    std::vector<SsrcCount> counts;
    std::uint32_t tiles;
    std::vector<std::uint32_t> excluded;
    SsrcRun expected;
  } rows[] = {
      {"two of three", {{5000, 5}, {1001, 5}, {1000, 5}}, 2, none, std::vector<std::uint32_t>{1000, 1001}},
      {"one short of packets", {{1000, 4}, {1001, 9}}, 2, none, std::nullopt},
      {"retired run skipped", {{1000, 9}, {1001, 9}, {2001, 5}, {2000, 5}}, 2, retired, std::vector<std::uint32_t>{2000, 2001}},
      {"a step restarts the run", {{10, 5}, {12, 5}, {13, 5}}, 2, none, std::vector<std::uint32_t>{12, 13}},
      {"single tile", {{7, 6}}, 1, none, std::vector<std::uint32_t>{7}},
      {"wrap is no run", {{0xFFFFFFFF, 5}, {0, 5}}, 2, none, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(choose_ssrc_run(row.counts, row.tiles, 5, row.excluded), row.expected) << row.name;
}

}  // namespace ssrc_run_test
