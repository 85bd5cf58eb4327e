#include "shell/transfer_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmarquin::shell {
namespace {

TEST(TransferRowComparison, EqualRowsCompareEqualAndANanFractionAlwaysDiffers) {
  const std::vector<TransferRow> shown{{"report.pdf", "2 MB", 1, 0.5F, true}, {"a.txt", "", 0, 1.0F, false}};
  auto same = shown;
  EXPECT_TRUE(ui_rows_equal(shown.data(), same.data(), shown.size()));

  auto with_nan = shown;
  with_nan[1].fraction = std::nanf("");
  EXPECT_FALSE(ui_rows_equal(with_nan.data(), with_nan.data(), with_nan.size()));

  const auto differs = [&](auto change) {
    auto other = shown;
    change(other[1]);
    return !ui_rows_equal(shown.data(), other.data(), shown.size());
  };
  EXPECT_TRUE(differs([](TransferRow& r) { r.first = "b.txt"; }));
  EXPECT_TRUE(differs([](TransferRow& r) { r.second = "1 KB"; }));
  EXPECT_TRUE(differs([](TransferRow& r) { r.number = 2; }));
  EXPECT_TRUE(differs([](TransferRow& r) { r.fraction = 0.75F; }));
  EXPECT_TRUE(differs([](TransferRow& r) { r.flag = true; }));
  // Only the first `count` rows are looked at.
  auto tail_changed = shown;
  tail_changed[1].first = "other";
  EXPECT_TRUE(ui_rows_equal(shown.data(), tail_changed.data(), 1));
}

}  // namespace
}  // namespace velmarquin::shell
