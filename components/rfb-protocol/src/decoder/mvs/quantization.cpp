// Quantization tables: transmitted in row order, kept column by column at 16 times the byte.
#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

// Kept in transmitted row order, so it goes through set_quantization just as a received table
// does.
constexpr std::array<std::uint8_t, 64> kLuminance = {
    16, 11, 11, 14, 24, 22, 24, 33, 11, 12, 11, 11, 26, 18, 19, 23, 13, 13, 14, 24, 20, 21,
    22, 28, 13, 17, 14, 21, 23, 25, 34, 34, 17, 22, 18, 25, 31, 32, 34, 44, 24, 20, 17, 27,
    35, 40, 44, 54, 30, 35, 28, 30, 34, 44, 54, 64, 35, 30, 33, 38, 45, 55, 65, 75};
constexpr std::array<std::uint8_t, 64> kChrominance = {
    19, 19, 24, 47, 76, 99, 99, 99, 19, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 76, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

}  // namespace

void set_quantization(std::span<std::uint16_t, 64> table, std::span<const std::uint8_t, 64> transmitted) {
  // The two indices swap rows for columns. The second luminance byte, 11 at row 0 and column 1, is
  // stored at table[8] as 176. The largest byte gives 16 * 255 = 4080, well inside 16 bits.
  for (std::size_t row = 0; row < 8; ++row)
    for (std::size_t column = 0; column < 8; ++column)
      table[column * 8 + row] = static_cast<std::uint16_t>(16 * transmitted[row * 8 + column]);
}

QuantizationTables initial_quantization() {
  // These tables stand in a new MultiVariantState until a quantization payload overwrites them.
  QuantizationTables tables;
  set_quantization(tables.luminance, kLuminance);
  set_quantization(tables.chrominance, kChrominance);
  return tables;
}

}  // namespace rfb_protocol::mvs
