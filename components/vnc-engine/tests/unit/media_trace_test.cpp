#include "vnc_engine/media/trace.hpp"

#include <gtest/gtest.h>

namespace media_trace_test {

using namespace vnc_engine::media;

TEST(MediaTrace, HexBytesAppendLowercaseDigits) {
  std::string text = "head=";
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  hex_bytes(bytes, text);
  EXPECT_EQ(text, "head=000fa5ff");
}

TEST(MediaTrace, AccessUnitLine) {
  apple_media::reorder::AccessUnit unit{
      .nal_units = {{0x40, 1, 2, 3}, {}, {0x02, 1}}, .don = 5, .ssrc = 0xABCD, .timestamp = 90000, .keyframe = true};
  EXPECT_EQ(access_unit_trace(unit, 1),
            "AU tile=Some(1) ssrc=0x0000abcd ts=90000 donl=Some(5) idr=true incomplete=false gap=false "
            "nalus=[t32/4 t255/0 t1/2]");
  unit.don.reset();
  unit.nal_units.clear();
  unit.gap = true;
  EXPECT_EQ(access_unit_trace(unit, std::nullopt),
            "AU tile=None ssrc=0x0000abcd ts=90000 donl=None idr=true incomplete=false gap=true nalus=[]");
}

TEST(MediaTrace, BudgetCountsDownToZero) {
  TraceBudget budget(3);
  int taken = 0;
  for (int i = 0; i < 10; ++i) taken += budget.take();
  EXPECT_EQ(taken, 3);
  TraceBudget none(0);
  EXPECT_FALSE(none.take());
}

}  // namespace media_trace_test
