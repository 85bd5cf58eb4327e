#include "shell/window_icon.hpp"

#include <gtest/gtest.h>

namespace velmarquin::shell {
namespace {

TEST(WindowIconImage, IsA128SquareGradientTileWithAWhiteOutline) {
  const QImage icon = window_icon_image();
  ASSERT_EQ(icon.size(), QSize(128, 128));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);  // rounded corner
  const QColor top_left = icon.pixelColor(16, 16);
  const QColor bottom_right = icon.pixelColor(112, 112);
  EXPECT_GT(top_left.blue(), top_left.red());
  EXPECT_GT(bottom_right.red(), top_left.red());  // towards violet
  EXPECT_EQ(icon.pixelColor(24, 57), QColor(Qt::white));  // the monitor's left edge
  EXPECT_EQ(icon.pixelColor(64, 57), QColor(Qt::white));  // the sparkle's centre
}

}  // namespace
}  // namespace velmarquin::shell
