#include "apple_media/strip.hpp"

#include <gtest/gtest.h>

namespace strip_test {

using apple_media::Strip;
using apple_media::strip_quad;

TEST(StripQuad, PlacesEachStripAndCropsItsTexture) {
  const struct {
    std::uint32_t w, h, n, strip_h, tw, th;
    std::optional<Strip> expected;
  } rows[] = {
      {1920, 1080, 0, 540, 1920, 544, Strip{{-1, 1, 1, 0}, {1, 540.0f / 544}}},
      {1920, 1080, 1, 540, 1920, 544, Strip{{-1, 0, 1, -1}, {1, 540.0f / 544}}},
      {1920, 1080, 2, 540, 1920, 544, std::nullopt},
      {1920, 1000, 1, 544, 2048, 544, Strip{{-1, 1 - 2 * 544.0f / 1000, 1, -1}, {0.9375f, 456.0f / 544}}},
      {1920, 1080, 0, 1080, 1280, 1080, Strip{{-1, 1, 1, -1}, {1, 1}}},  // narrower texture
      {1920, 1080, 0, 0, 1920, 1080, std::nullopt},
      {1920, 1080, 65536, 65536, 1920, 1080, std::nullopt},  // the product saturates
      {1920, 1080, 0, 540, 1920, 270, Strip{{-1, 1, 1, 0.5f}, {1, 1}}},  // texture shorter than the strip
      {0, 1080, 0, 540, 1920, 544, std::nullopt},
      {1920, 1080, 0, 540, 1920, 0, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(strip_quad(row.w, row.h, row.n, row.strip_h, row.tw, row.th), row.expected) << row.n << " " << row.h;
}

}  // namespace strip_test
