// Tiles drawn without a transform: black-and-white bitmaps, solid and two-colour tiles.
#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

// Writes the low byte first, so a pixel of the form 0xAARRGGBB lies in memory as blue, green, red,
// alpha on any machine.
void put(Tile& tile, unsigned index, std::uint32_t pixel) {
  tile[index * 4] = static_cast<std::uint8_t>(pixel);
  tile[index * 4 + 1] = static_cast<std::uint8_t>(pixel >> 8);
  tile[index * 4 + 2] = static_cast<std::uint8_t>(pixel >> 16);
  tile[index * 4 + 3] = static_cast<std::uint8_t>(pixel >> 24);
}

std::int32_t clamp255(std::int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

Result<std::uint32_t> read_colour(BitReader& bits) {
  auto fields = bits.read(20);
  if (!fields) return std::unexpected(fields.error());
  auto luma = static_cast<std::int32_t>(*fields >> 12);
  auto a = static_cast<std::int32_t>((*fields >> 6) & 63);
  auto b = static_cast<std::int32_t>(*fields & 63);
  // Fixed point with 16 fraction bits; the constants include half a unit for rounding. With a = b
  // = 32 each of the three sums is 32768, which shifts down to 0, so all channels equal luma and
  // the colour is grey.
  std::int32_t g = clamp255(luma + ((8910336 - a * 90216 - b * 187208) >> 16));
  std::int32_t r = clamp255(luma + ((b * 367524 - 11728000) >> 16));
  std::int32_t bl = clamp255(luma + ((a * 464520 - 14831872) >> 16));
  return 0xFF000000u + static_cast<std::uint32_t>(r) * 65536u + static_cast<std::uint32_t>(g) * 256u +
         static_cast<std::uint32_t>(bl);
}

Result<void> bilevel_tile(BitReader& bits, std::uint32_t one, std::uint32_t zero, Tile& tile) {
  auto flags = bits.read(8);
  if (!flags) return std::unexpected(flags.error());
  for (unsigned row = 0; row < 8; ++row) {
    std::uint32_t pattern = 0xFF;
    // A set flag bit, highest for the top row, means a full row of `one` with no byte in the
    // stream. Flags of 0xFE therefore leave just the last row to be read.
    if (((*flags >> (7 - row)) & 1) == 0) {
      auto r = bits.read(8);
      if (!r) return std::unexpected(r.error());
      pattern = *r;
    }
    for (unsigned x = 0; x < 8; ++x) put(tile, row * 8 + x, ((pattern >> (7 - x)) & 1) ? one : zero);
  }
  return {};
}

// Both flag bits come before any colour. The solid colour and the pair are remembered apart, so a
// solid tile between two-colour tiles does not disturb the pair.
Result<void> colour_tile(BitReader& bits, ColourMemory& memory, Tile& tile) {
  auto two = bits.bit();
  if (!two) return std::unexpected(two.error());
  auto reuse = bits.bit();
  if (!reuse) return std::unexpected(reuse.error());
  if (!*two) {
    if (!*reuse) {
      auto c = read_colour(bits);
      if (!c) return std::unexpected(c.error());
      memory.solid = *c;
    }
    for (unsigned i = 0; i < 64; ++i) put(tile, i, memory.solid);
    return {};
  }
  if (!*reuse) {
    auto a = read_colour(bits);
    if (!a) return std::unexpected(a.error());
    auto b = read_colour(bits);
    if (!b) return std::unexpected(b.error());
    // Stored after both reads succeed, so a failed read never leaves a half-changed pair.
    memory.a = *a;
    memory.b = *b;
  }
  return bilevel_tile(bits, memory.a, memory.b, tile);
}

}  // namespace rfb_protocol::mvs
