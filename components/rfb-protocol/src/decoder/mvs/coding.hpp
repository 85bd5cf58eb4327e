// The pieces that turn MultiVariant bits into coefficients and pixels, one source file each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bit_reader.hpp"
#include "state.hpp"

namespace rfb_protocol::mvs {

// Scan position -> element of a column-by-column block.
inline constexpr std::array<std::uint8_t, 64> kScanOrder = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

inline constexpr unsigned kEndOfBlock = 64;

// Codes (codes.cpp).
Result<std::int32_t> signed_value(BitReader& bits);
// The scan position a skip from `from` lands on, or kEndOfBlock or more for the block's end.
Result<unsigned> skip_position(BitReader& bits, unsigned from);
// Decodes AC coefficients into `block` (column by column) while the scan position is below
// `count`.
Result<void> huffman_ac(BitReader& bits, std::span<std::int16_t, 64> block, unsigned count);

// Coefficients of an intra tile (intra_coefficients.cpp).
struct IntraContext {
  CoefficientBlock previous;  // the last block decoded in this update
  std::array<std::uint8_t, 2> selectors{};
  bool has_op5_tile = false;
  std::uint64_t op5_record = 0;
};
// Decodes the block of the tile whose record is `index` into context.previous.
Result<void> decode_intra_coefficients(BitReader& bits, IntraContext& context, std::span<TileRecord> records,
                                       std::uint64_t index);
// Refines the coefficients a tile's record holds (refinement.cpp).
Result<CoefficientBlock> decode_refinement(BitReader& bits, const TileRecord& record,
                                           std::array<std::uint8_t, 2> selectors);

// Quantization (quantization.cpp): 64 bytes in row order become a table column by column.
void set_quantization(std::span<std::uint16_t, 64> table, std::span<const std::uint8_t, 64> transmitted);

// Samples of a block, row by row, as offsets from 128 in units of 1/64.
using SampleBlock = std::array<std::int16_t, 64>;
struct Samples {
  SampleBlock y, cb, cr;
};

// Dequantization and inverse transform (inverse_transform.cpp): the fast form works on rows of
// eight values; the reference form is the same arithmetic one value at a time.
void inverse_transform(const std::array<std::int16_t, 64>& coefficients, const std::array<std::uint16_t, 64>& table,
                       SampleBlock& out);
void inverse_transform_reference(const std::array<std::int16_t, 64>& coefficients,
                                 const std::array<std::uint16_t, 64>& table, SampleBlock& out);
Samples reconstruct(const CoefficientBlock& block, const QuantizationTables& tables);

// Colour conversion into 8 rows of 8 pixels (blue, green, red, alpha), `stride` bytes apart
// (colour_conversion.cpp).
void convert_tile(const Samples& samples, std::uint8_t* out, std::size_t stride);
void convert_tile_reference(const Samples& samples, std::uint8_t* out, std::size_t stride);

// Small tile coders (small_tiles.cpp). Tiles are 8x8 pixels of 4 bytes, 32 bytes a row.
using Tile = std::array<std::uint8_t, 256>;
struct ColourMemory {
  std::uint32_t a = 0xFFFFFFFFu;
  std::uint32_t b = 0xFFB5D5FEu;
  std::uint32_t solid = 0xFF000000u;
};
Result<std::uint32_t> read_colour(BitReader& bits);
Result<void> bilevel_tile(BitReader& bits, std::uint32_t one, std::uint32_t zero, Tile& tile);
Result<void> colour_tile(BitReader& bits, ColourMemory& memory, Tile& tile);

// Coefficients kept as their low bytes, and read back.
inline std::uint8_t low_byte(std::int16_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF); }
inline std::int16_t sign_extended(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// 16-bit saturating arithmetic shared by the transform and the conversion.
inline std::int16_t sat16(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline std::int16_t add16(std::int16_t a, std::int16_t b) { return sat16(std::int32_t{a} + b); }
inline std::int16_t sub16(std::int16_t a, std::int16_t b) { return sat16(std::int32_t{a} - b); }
// a x m / 65536, rounded, for 0 <= m < 65536.
inline std::int16_t mulhi_round(std::int16_t a, std::int32_t m) {
  return sat16((std::int32_t{a} * m + 32768) >> 16);
}
// a x m / 65536 rounded down, for -65536 < m < 65536.
inline std::int16_t mulhi(std::int16_t a, std::int32_t m) { return static_cast<std::int16_t>((std::int32_t{a} * m) >> 16); }

}  // namespace rfb_protocol::mvs
