#include "rdp_engine/testing/avc444_views.hpp"

#include <bit>
#include <cstring>

namespace rdp_engine::testing::avc444 {

void widen_chroma_row_reference(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out) {
  for (std::uint32_t x = left; x < right; ++x) out[x] = chroma[x / 2];
}

void widen_chroma_row(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out) {
  if (left >= right) return;
  if (left % 2 != 0) {
    out[left] = chroma[left / 2];
    ++left;
  }
  // Whole pairs as 16-bit stores of a doubled byte, which the compiler turns into vector widening.
  const std::uint32_t pairs = (right - left) / 2;
  const std::uint8_t* from = chroma + left / 2;
  std::uint8_t* to = out + left;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    const auto both = static_cast<std::uint16_t>(from[i] * 0x0101u);
    std::memcpy(to + 2 * i, &both, 2);
  }
  if ((right - left) % 2 != 0) out[right - 1] = chroma[(right - 1) / 2];
}

void odd_columns_row_reference(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out) {
  for (std::uint32_t x = left; x < right; ++x) {
    if (x % 2 == 1) out[x] = chroma[x / 2];
  }
}

void odd_columns_row(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out) {
  // Column 2k + 1 takes sample k: each pair of columns as one 16-bit word whose even byte is kept,
  // so the loop has no strided store and vectorises. Column 2k is at most one before `left`,
  // written back unchanged.
  const std::uint32_t end = right / 2;
  for (std::uint32_t k = left / 2; k < end; ++k) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint16_t pair;
      std::memcpy(&pair, out + 2 * k, 2);
      pair = static_cast<std::uint16_t>((pair & 0x00FFu) | (unsigned{chroma[k]} << 8));
      std::memcpy(out + 2 * k, &pair, 2);
    } else {
      out[2 * k + 1] = chroma[k];
    }
  }
}

}  // namespace rdp_engine::testing::avc444
