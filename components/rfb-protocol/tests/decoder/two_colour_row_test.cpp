// Tight's two-colour rows expanded a byte at a time give what reading one bit a pixel gives, from
// any column and for any length, so a row cut by the output budget comes out the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../src/decoder/two_colour_row.hpp"

namespace two_colour_row_test {

std::vector<std::uint32_t> bit_at_a_time(const std::vector<std::uint8_t>& bits, std::uint64_t x, std::uint64_t n,
                                         std::uint32_t colour0, std::uint32_t colour1) {
  std::vector<std::uint32_t> pixels;
  for (std::uint64_t at = x; at < x + n; ++at) pixels.push_back((bits[at / 8] >> (7 - at % 8)) & 1 ? colour1 : colour0);
  return pixels;
}

TEST(TwoColourRow, EqualsOneBitAPixelFromEveryColumnForEveryLength) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bits(12);
  for (int round = 0; round < 40; ++round) {
    for (auto& b : bits) b = static_cast<std::uint8_t>(random());
    // Equal colours, colours differing in one bit, and colours that differ everywhere.
    const std::uint32_t colour0 = static_cast<std::uint32_t>(random());
    const std::uint32_t colour1 = round % 4 == 0 ? colour0 : round % 4 == 1 ? colour0 ^ 0x00010000u : ~colour0;
    for (std::uint64_t x = 0; x < 20; ++x) {
      for (std::uint64_t n = 0; x + n <= bits.size() * 8; ++n) {
        // One pixel more than the row: nothing is written past n.
        std::vector<std::uint32_t> out(n + 1, 0xDEADBEEFu);
        rfb_protocol::decoder::detail::expand_two_colour_row(bits.data(), x, n, colour0, colour1,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
        const auto expected = bit_at_a_time(bits, x, n, colour0, colour1);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "x " << x << ", n " << n;
        ASSERT_EQ(out[n], 0xDEADBEEFu) << "x " << x << ", n " << n;
      }
    }
  }
}

TEST(TwoColourRow, BitsSetAndClearPickTheirColour) {
  const std::vector<std::uint8_t> bits = {0xFF, 0x00, 0x80, 0x01};
  std::vector<std::uint32_t> out(32);
  rfb_protocol::decoder::detail::expand_two_colour_row(bits.data(), 0, 32, 0xFF000000u, 0xFFFFFFFFu,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  for (int i = 0; i < 32; ++i) {
    const bool set = i < 8 || i == 16 || i == 31;
    EXPECT_EQ(out[i], set ? 0xFFFFFFFFu : 0xFF000000u) << "pixel " << i;
  }
}

}  // namespace two_colour_row_test
