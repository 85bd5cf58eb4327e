#include "apple_media/decode_feedback.hpp"
#include "apple_media/parameter_sets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using apple_media::DecodeFeedback;
using apple_media::DecodeFeedbackQueue;
using apple_media::ParameterSets;
using Bytes = std::vector<std::uint8_t>;

TEST(ParameterSets, AnnexBJoinsVpsSpsAndPpsByAscendingId) {
  ParameterSets sets{{0x40, 1}, {0x42, 2}, {{7, {0x44, 7}}, {0, {0x44, 0}}, {3, {0x44, 3}}}};
  const Bytes expected{0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 2, 0, 0, 0, 1, 0x44, 0,
                       0, 0, 0, 1, 0x44, 3, 0, 0, 0, 1, 0x44, 7};
  EXPECT_EQ(sets.to_annex_b(), expected);
}

TEST(ParameterSets, AnyMissingSetGivesNothing) {
  const ParameterSets full{{0x40}, {0x42}, {{0, {0x44}}}};
  for (int missing = 0; missing < 3; ++missing) {
    ParameterSets sets = full;
    if (missing == 0) sets.vps.clear();
    if (missing == 1) sets.sps.clear();
    if (missing == 2) sets.pps.clear();
    EXPECT_FALSE(sets.to_annex_b()) << missing;
  }
}

TEST(DecodeFeedbackQueue, KeepsTheNewest256AndDrainsOldestFirst) {
  DecodeFeedbackQueue queue;
  for (unsigned i = 0; i < 300; ++i) queue.push({static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i % 4)});
  std::vector<DecodeFeedback> out{{9999, 9}};
  queue.drain(out);
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[0], (DecodeFeedback{9999, 9}));
  EXPECT_EQ(out[1], (DecodeFeedback{44, 0}));
  EXPECT_EQ(out.back(), (DecodeFeedback{299, 3}));
  out.clear();
  queue.drain(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
