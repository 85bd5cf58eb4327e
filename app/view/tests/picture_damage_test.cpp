#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "view/picture_damage.hpp"

namespace {

using framebuffer::Rect;
using velmarquin::picture::rect_in_pixels;
using velmarquin::picture::upload_rects;

TEST(UploadRects, FullRefreshIsTheWholeFramebufferWhateverTheDamage) {
  const std::vector<Rect> damage{{5, 5, 2, 2}};
  EXPECT_EQ(upload_rects(damage, true, 64, 48), (std::vector<Rect>{{0, 0, 64, 48}}));
  EXPECT_TRUE(upload_rects(damage, true, 0, 48).empty());
}

TEST(UploadRects, DamageIsClippedToTheFramebufferAndEmptyPiecesDropped) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Rect> damage{
      {10, 10, 5, 5},        // inside: unchanged
      {60, 40, 10, 10},      // past the right and bottom edges
      {64, 0, 5, 5},         // wholly to the right
      {0, 48, 5, 5},         // wholly below
      {kMax, kMax, kMax, kMax},
      {0, 0, kMax, kMax},    // host-sized nonsense is cut to the picture
      {3, 3, 0, 7},          // empty
  };
  EXPECT_EQ(upload_rects(damage, false, 64, 48),
            (std::vector<Rect>{{10, 10, 5, 5}, {60, 40, 4, 8}, {0, 0, 64, 48}}));
}

TEST(RectInPixels, ChecksTheLastByteOfTheLastRow) {
  struct Case {
    Rect rect;
    std::size_t stride;
    std::size_t size;
    bool expected;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {{0, 0, 4, 2}, 16, 32, true},
      {{0, 0, 4, 2}, 16, 31, false},
      {{3, 1, 1, 1}, 16, 32, true},     // the very last pixel
      {{1, 0, 4, 1}, 16, 1000, false},  // wider than a row
      {{0, 2, 1, 1}, 16, 32, false},    // a row past the end
      {{0, kMax, 1, kMax}, 16, 32, false},
      {{0, 0, 0, 0}, 16, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rect_in_pixels(c.rect, c.stride, c.size), c.expected)
        << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
  }
}

}  // namespace
