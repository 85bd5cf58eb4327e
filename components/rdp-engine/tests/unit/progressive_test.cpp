/*
 * Builds progressive codec streams byte by byte, runs them through the decoder and checks the
 * returned count or error text, the rectangles written and the tiles kept. The helpers nest: tile
 * and upgrade blocks go into a region, and regions go between frame_begin and frame_end through
 * concat. run then decodes the bytes onto a fresh SurfaceCompositor, while the ProgressiveDecoder
 * belongs to the caller and carries its stored tiles from one call to the next. The TilePasses
 * tests go below the stream parser and hand TileBlock values to single tile passes, and the last
 * test measures the result against FreeRDP.
 */
#include "rdp_engine/progressive/progressive.hpp"

#include "surface_compositor.hpp"

#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rdp_engine::progressive {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::SurfaceCompositor;

// Low byte first. Bits above the sixteenth are dropped, so a count or size passed here must stay
// below 65,536 to be written as it is.
void add16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void add32(Bytes& b, std::uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}

Bytes block(std::uint16_t type, const Bytes& body) {
  Bytes out;
  add16(out, type);
  // The length counts the header itself, 2 bytes of type and 4 of length, so an empty body gives a
  // length of 6.
  add32(out, static_cast<std::uint32_t>(body.size() + 6));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The bad sync case in BlockStreams differs from these bytes only in the last one, 0x02 in place
// of 0x01.
Bytes sync() { return block(0xCCC0, {0xCA, 0xAC, 0xCC, 0xCA, 0x00, 0x01}); }
// The last two bytes are a region count of 1. Frames without a region carry it too, and the tests
// expect those to decode.
Bytes frame_begin() { return block(0xCCC1, {0, 0, 0, 0, 1, 0}); }
Bytes frame_end() { return block(0xCCC2, {}); }

// A TILE_SIMPLE (or, with quality below 255, TILE_FIRST) with the given component data.
Bytes tile(std::uint16_t x, std::uint16_t y, std::uint8_t quant, bool difference = false, int quality = -1,
           const std::array<Bytes, 3>& data = {}) {
  Bytes body{quant, quant, quant};
  add16(body, x);
  add16(body, y);
  body.push_back(difference ? 1 : 0);
  // A quality of -1 leaves the byte out and selects type 0xCCC5; 0 to 255 writes it and selects
  // 0xCCC6. The byte and the type must change together, or the lengths after it would be read one
  // byte off.
  if (quality >= 0) {
    body.push_back(static_cast<std::uint8_t>(quality));
  }
  for (const auto& d : data) add16(body, static_cast<std::uint32_t>(d.size()));
  // A fourth length, always 0 here, follows the three component lengths. With empty data a simple
  // tile therefore has a body of 16 bytes and a block of 22.
  add16(body, 0);
  for (const auto& d : data) body.insert(body.end(), d.begin(), d.end());
  return block(quality >= 0 ? 0xCCC6 : 0xCCC5, body);
}

Bytes upgrade(std::uint16_t x, std::uint16_t y, std::uint8_t quant, std::uint8_t quality) {
  Bytes body{quant, quant, quant};
  add16(body, x);
  add16(body, y);
  body.push_back(quality);
  // Six zero lengths, so the upgrade carries no refinement data at all.
  for (int i = 0; i < 6; ++i) add16(body, 0);
  return block(0xCCC7, body);
}

struct Quant {
  // Each byte packs two 4-bit band values, so five bytes describe ten bands.
  Bytes bytes{0x66, 0x66, 0x66, 0x66, 0x66};  // every band 6
};

// Rectangles are x, y, width and height. Tiles name their quantisation table by index, so the
// default single table makes 0 the one valid index.
Bytes region(const std::vector<std::array<std::uint16_t, 4>>& rects, const std::vector<Bytes>& tiles,
             const std::vector<Bytes>& quants = {Quant().bytes}, const std::vector<Bytes>& progressive = {},
             bool reduce_extrapolate = false) {
  // The tiles are joined first because their total size stands in the region header, ahead of the
  // rectangles and tables.
  Bytes tile_data;
  for (const auto& t : tiles) tile_data.insert(tile_data.end(), t.begin(), t.end());
  Bytes body{64};
  add16(body, static_cast<std::uint32_t>(rects.size()));
  body.push_back(static_cast<std::uint8_t>(quants.size()));
  body.push_back(static_cast<std::uint8_t>(progressive.size()));
  body.push_back(reduce_extrapolate ? 1 : 0);
  add16(body, static_cast<std::uint32_t>(tiles.size()));
  add32(body, static_cast<std::uint32_t>(tile_data.size()));
  for (const auto& r : rects) {
    for (auto v : r) add16(body, v);
  }
  for (const auto& q : quants) body.insert(body.end(), q.begin(), q.end());
  for (const auto& p : progressive) body.insert(body.end(), p.begin(), p.end());
  body.insert(body.end(), tile_data.begin(), tile_data.end());
  return block(0xCCC4, body);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Run {
  std::expected<std::uint64_t, std::string> result;
  std::vector<Rect16> writes;
};

// The compositor is new on each call, so writes holds what this call drew and nothing from earlier
// ones. The surface id is always 1, which lets repeated calls with one decoder meet the same
// stored tiles.
Run run(ProgressiveDecoder& decoder, const Bytes& data, std::uint16_t width = 100, std::uint16_t height = 80) {
  SurfaceCompositor compositor;
  (void)compositor.create_surface(1, width, height);
  TileSink sink{compositor, 1};
  Run out{decode_progressive_blocks(decoder, 1, width, height, data, sink), {}};
  out.writes = compositor.writes;
  return out;
}

TEST(Progressive, BlockStreams) {
  // Used on both sides of a frame start below: two copies with frame_begin between them count as
  // 1, since only the second lies inside the frame.
  const auto one_tile = region({{0, 0, 64, 64}}, {tile(0, 0, 0)});
  struct Case {
    const char* name;
    Bytes data;
    // Either the count returned on success or the exact error text. Skipped regions are no error;
    // they just add nothing to the count. The rectangle case has a complete 12-byte region header
    // that announces 2 rectangles, with no bytes after it.
    std::expected<std::uint64_t, std::string> result;
  } const cases[] = {
      {"empty payload", {}, 0},
      {"sync and an empty frame", concat({sync(), frame_begin(), frame_end()}), 0},
      {"five stray bytes", concat({sync(), Bytes(5, 0)}), std::unexpected("block header cut short")},
      {"unknown block", block(0xCCC8, {}), std::unexpected("unknown block type")},
      {"bad sync", block(0xCCC0, {0xCA, 0xAC, 0xCC, 0xCA, 0x00, 0x02}), std::unexpected("sync block mismatch")},
      {"region before the frame is skipped", concat({one_tile, frame_begin(), one_tile, frame_end()}), 1},
      {"region after the frame is skipped", concat({frame_begin(), frame_end(), one_tile}), 0},
      {"tile at the top level", concat({frame_begin(), tile(0, 0, 0, false, 0)}),
       std::unexpected("tile block outside a region")},
      {"rectangles run past the region",
       concat({frame_begin(), block(0xCCC4, {64, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}),
       std::unexpected("region rectangles cut short")},
      {"non-tile inside the region", concat({frame_begin(), region({{0, 0, 64, 64}}, {frame_end()})}),
       std::unexpected("region holds a block that is not a tile")},
  };
  for (const auto& c : cases) {
    // A new decoder for each case keeps tiles stored by one stream from affecting the next.
    ProgressiveDecoder decoder;
    EXPECT_EQ(run(decoder, c.data).result, c.result) << c.name;
  }
}

TEST(Progressive, RegionsCutToSurfaceAndTiles) {
  ProgressiveDecoder decoder;
  // On a 100x80 surface (2 x 2 tiles): (60, 60, 40, 40) becomes 60..100 x 60..80, and a
  // rectangle starting at x = 100 is dropped.
  const auto data = concat({frame_begin(),
                            region({{60, 60, 40, 40}, {100, 0, 10, 10}},
                                   {tile(0, 0, 0), tile(1, 0, 0), tile(0, 1, 0), tile(1, 1, 0)}),
                            frame_end()});
  const auto out = run(decoder, data);
  ASSERT_EQ(out.result, 4u);
  // Rect16 holds left, top, right and bottom, with the last two exclusive. Tile (1, 1) spans
  // 64..128 both ways, and cut to 60..100 x 60..80 it leaves 64..100 x 64..80. The writes come in
  // tile order.
  EXPECT_EQ(out.writes, (std::vector<Rect16>{{60, 60, 64, 64}, {64, 60, 100, 64}, {60, 64, 64, 80}, {64, 64, 100, 80}}));
}

TEST(Progressive, ZeroTileIsGreyAndBadQuantIsDropped) {
  ProgressiveDecoder decoder;
  SurfaceCompositor compositor;
  (void)compositor.create_surface(1, 100, 70);
  TileSink sink{compositor, 1};
  Quant five;
  // The low half of the byte becomes 5, so one band of the second table falls below the minimum of
  // 6. Only the tile that uses this table is lost; the region still decodes and the other tile
  // counts.
  five.bytes[2] = 0x65;
  const auto data = concat({frame_begin(),
                            region({{0, 0, 100, 70}}, {tile(0, 0, 1), tile(1, 1, 0)}, {Quant().bytes, five.bytes}),
                            frame_end()});
  ASSERT_EQ(decode_progressive_blocks(decoder, 1, 100, 70, data, sink), 1u);
  EXPECT_EQ(compositor.writes, (std::vector<Rect16>{{64, 64, 100, 70}}));
  // Tile (1, 1) starts at (64, 64), and the 100 x 70 surface leaves 36 columns and 6 rows of it.
  EXPECT_EQ(sink.pixels(), 36u * 6);
  const auto& pixels = compositor.surface(1);
  // Byte offset of pixel (64, 64), the first one the surviving tile writes. Zero coefficients come
  // out as mid grey with full alpha.
  const std::size_t at = (64 * 100 + 64) * 4;
  EXPECT_EQ(Bytes(pixels.begin() + at, pixels.begin() + at + 4), (Bytes{128, 128, 128, 255}));
  // The refused tile must not leave an empty entry behind that a later upgrade could build on.
  EXPECT_EQ(decoder.surface(1)->slots[0], nullptr);
}

TEST(Progressive, UpdatedTilesWithinAndOutsideFrames) {
  // Inside a pipeline frame, a tile from an earlier command is written again at a later region's
  // end, clipped to that region; outside one, each command writes only its own tiles.
  for (const bool in_pipeline_frame : {true, false}) {
    ProgressiveDecoder decoder;
    // Called once before both commands. The frame_begin and frame_end blocks inside each stream do
    // not end this pipeline frame.
    if (in_pipeline_frame) decoder.begin_frame();
    (void)run(decoder, concat({frame_begin(), region({{0, 0, 64, 64}}, {tile(0, 0, 0)}), frame_end()}));
    // The region covers 32..100, so it meets the right half of the first command's tile although
    // this command sends only tile (1, 0).
    const auto second =
        run(decoder, concat({frame_begin(), region({{32, 0, 68, 64}}, {tile(1, 0, 0)}), frame_end()}));
    const std::vector<Rect16> both{{32, 0, 64, 64}, {64, 0, 100, 64}};
    const std::vector<Rect16> own{{64, 0, 100, 64}};
    EXPECT_EQ(second.writes, in_pipeline_frame ? both : own);
  }
}

TEST(Progressive, NewSizeDiscardsTiles) {
  ProgressiveDecoder decoder;
  (void)run(decoder, concat({frame_begin(), region({{0, 0, 64, 64}}, {tile(0, 0, 0)}), frame_end()}));
  EXPECT_EQ(decoder.store().stored(), 1u);
  const auto out =
      run(decoder, concat({frame_begin(), region({{0, 0, 64, 64}}, {upgrade(0, 0, 0, 255)}), frame_end()}), 120);
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(decoder.store().stored(), 0u);
  decoder.discard_surface(1);
  EXPECT_EQ(decoder.surface(1), nullptr);
}

TEST(Progressive, ClippingBudget) {
  // With 1000 tiles these give 4,194,000 and 4,195,000 rectangle and tile pairs, so the budget
  // lies between the two.
  for (const auto& [rects, ok] : {std::pair{4194u, true}, std::pair{4195u, false}}) {
    ProgressiveDecoder decoder;
    std::vector<Bytes> tiles;
    // 40 columns by 25 rows fill the 2560 x 1600 surface exactly, so no tile falls outside the
    // grid.
    for (std::uint16_t i = 0; i < 1000; ++i) tiles.push_back(tile(i % 40, i / 40, 0));
    // All rectangles are the same single pixel: the budget counts pairs to be tested, not the area
    // they cover.
    std::vector<std::array<std::uint16_t, 4>> rect_list(rects, {0, 0, 1, 1});
    const auto out = run(decoder, concat({frame_begin(), region(rect_list, tiles), frame_end()}), 2560, 1600);
    EXPECT_EQ(out.result.has_value(), ok) << rects;
    if (!ok) {
      EXPECT_EQ(out.result.error(), "region rectangles against tiles exceed the clipping budget");
    }
  }
}

// Thin surfaces hold few pixels but many slots: the store bound, not the pixel count, stops them.
TEST(Progressive, TileStoreIsBounded) {
  // The limit of 3 tiles is shared by all surfaces of this decoder.
  ProgressiveDecoder decoder(TileStore(3));
  SurfaceCompositor compositor;
  TileSink sink{compositor, 1};
  std::vector<Bytes> tiles;
  for (std::uint16_t i = 0; i < 5; ++i) tiles.push_back(tile(i, 0, 0));
  // Without rectangles nothing is drawn, so the compositor needs no surface and only the storing
  // of tiles is exercised.
  const auto data = concat({frame_begin(), region({}, tiles), frame_end()});
  ASSERT_TRUE(decode_progressive_blocks(decoder, 1, 65535, 1, data, sink));
  // Surface 1 has already used all 3 places, so surface 2 gets none. A full store is not an error:
  // both calls succeed.
  ASSERT_TRUE(decode_progressive_blocks(decoder, 2, 65535, 1, data, sink));
  EXPECT_EQ(decoder.store().stored(), 3u);
  EXPECT_EQ(decoder.surface(2)->slots[0], nullptr);
  decoder.discard_surface(1);
  EXPECT_EQ(decoder.store().stored(), 0u);
  EXPECT_EQ(TileStore().stored(), 0u);
  // The store counts tiles, not bytes, so its limit bounds memory only while one tile stays small.
  static_assert(sizeof(ProgressiveTile) < 28 * 1024);
}

TEST(TilePasses, ChecksAndTheirOrder) {
  using Code = ProgressiveError::Code;
  RegionTables tables;
  // The second table has a single 5, which the check on index 1 below must catch.
  tables.quants = {ComponentQuant{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, ComponentQuant{6, 6, 6, 6, 5, 6, 6, 6, 6, 6}};
  ProgressiveQuant coarse{};
  coarse.fill(2);
  tables.progressive = {coarse};
  TileStore store;
  SurfaceTiles grid{std::vector<std::unique_ptr<ProgressiveTile>>(4), 128, 128, 2, 2};
  auto work = std::make_unique<DecodedPass>();
  // Takes the block by value, so a caller can change one field and try again.
  auto first = [&](TileBlock b) { return decode_progressive_tile(store, grid, tables, *work, b); };
  TileBlock simple;
  // The grid is 2 tiles wide, which makes 2 the first column outside it. The checks that follow
  // correct one field at a time, so each failure has a single cause.
  simple.x_idx = 2;
  EXPECT_EQ(first(simple).error().code, Code::OutsideGrid);
  simple.x_idx = 0;
  simple.quant_index = {0, 2, 0};
  EXPECT_EQ(first(simple).error().code, Code::QuantIndexOutOfRange);
  simple.quant_index = {0, 0, 1};
  EXPECT_EQ(to_string(first(simple).error()), "quantization value below 6");
  TileBlock first_pass;
  first_pass.kind = TileBlock::Kind::First;
  // There is one progressive table, so index 1 is already out of range.
  first_pass.quality = 1;
  EXPECT_EQ(first(first_pass).error().code, Code::QualityOutOfRange);
  TileBlock difference;
  difference.difference = true;
  // Every attempt so far has failed, so slot 0 is still empty and there is nothing to add a
  // difference to.
  EXPECT_EQ(first(difference).error().code, Code::DifferenceWithoutTile);

  // A first pass at quality 0, then an upgrade to full quality reads 2 bits a band.
  first_pass.quality = 0;
  ASSERT_TRUE(first(first_pass));
  // This reference holds only while slot 0 keeps its tile; the calls below either fail or refine
  // that tile in place.
  auto& stored = *grid.slots[0];
  EXPECT_EQ(stored.progressive, coarse);
  // The stored tile was decoded without this flag. Adding coefficients laid out differently would
  // mix bands, so the pass is refused.
  difference.reduce_extrapolate = true;
  EXPECT_EQ(first(difference).error().code, Code::LayoutMismatch);

  // Upgrades: an empty slot is ignored; a raised BitPos fails and changes nothing; equal values
  // read nothing and set updated.
  TileBlock up;
  up.kind = TileBlock::Kind::Upgrade;
  up.x_idx = 1;
  up.quality = 255;
  EXPECT_TRUE(upgrade_progressive_tile(grid, tables, up));
  EXPECT_EQ(grid.slots[1], nullptr);
  ProgressiveQuant finer{};
  // Despite the name, 3 is higher than the stored 2. An upgrade may lower a band's BitPos or keep
  // it, but never raise it.
  finer.fill(3);
  tables.progressive.push_back(finer);
  up.x_idx = 0;
  up.quality = 1;
  const auto before = stored.coefficients;
  EXPECT_EQ(upgrade_progressive_tile(grid, tables, up).error().code, Code::BitPosRaised);
  EXPECT_EQ(stored.coefficients, before);
  up.quality = 0;
  // Cleared first, so that the check below proves this very call sets it.
  stored.updated = false;
  EXPECT_TRUE(upgrade_progressive_tile(grid, tables, up));
  EXPECT_TRUE(stored.updated);
  EXPECT_EQ(stored.coefficients, before);
  // 255 stands for full quality and is not an index into the two tables. It leaves every BitPos at
  // 0.
  up.quality = 255;
  EXPECT_TRUE(upgrade_progressive_tile(grid, tables, up));
  EXPECT_EQ(stored.progressive, ProgressiveQuant{});
}

TEST(TilePasses, DifferenceSaturates) {
  RegionTables tables;
  tables.quants = {ComponentQuant{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}};
  TileStore store;
  SurfaceTiles grid{std::vector<std::unique_ptr<ProgressiveTile>>(1), 64, 64, 1, 1};
  auto work = std::make_unique<DecodedPass>();
  TileBlock pass;
  ASSERT_TRUE(decode_progressive_tile(store, grid, tables, *work, pass));
  // A stored value at the start of LL3 that a difference with nothing there must not disturb.
  grid.slots[0]->coefficients[0][4032] = 10000;
  // RLGR1 "0x80" gives 1 at position 0 (HL1), dequantised to 32; LL3 is left as it was.
  const Bytes one{0x80};
  pass.difference = true;
  pass.data[0] = one;
  ASSERT_TRUE(decode_progressive_tile(store, grid, tables, *work, pass));
  EXPECT_EQ(grid.slots[0]->coefficients[0][0], 32);
  EXPECT_EQ(grid.slots[0]->signs[0].get(0), 1);
  EXPECT_EQ(grid.slots[0]->coefficients[0][4032], 10000);
  // 32757 + 32 is 32789, which does not fit 16 bits. It must stop at 32767, since wrapping would
  // turn it into -32747.
  grid.slots[0]->coefficients[0][0] = 32767 - 10;
  ASSERT_TRUE(decode_progressive_tile(store, grid, tables, *work, pass));
  EXPECT_EQ(grid.slots[0]->coefficients[0][0], 32767);
}

TEST(Progressive, ColourConversion) {
  std::array<std::int16_t, 4096> y{}, cb{}, cr{};
  // Samples are scaled by 32 around a centre of 128: 4064 / 32 + 128 is 255, and -4112 / 32 + 128
  // is -0.5, which is cut to 0.
  y[1] = 4064;
  y[2] = -4112;
  cr[3] = 20000;  // clamped to 16383 first
  std::array<std::uint8_t, 4096 * 4> out{};
  ycbcr_to_bgra_bt601(y.data(), cb.data(), cr.data(), out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), (Bytes{128, 128, 128, 255, 255, 255, 255, 255, 0, 0, 0, 255,
                                                         128, 0, 255, 255}));
}

std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &bgrx[(std::size_t{y} * width + x) * 4];
      const double v = std::sin(x / 9.0) + std::sin(y / 7.0) + std::sin((x + y) / 13.0);
      const bool text = ((x / 3) * 7 + (y / 5) * 13) % 11 < 3 && (y % 16) < 11 && x > width / 2;
      p[0] = text ? 20 : static_cast<std::uint8_t>(127 + 40 * v);
      p[1] = text ? 20 : static_cast<std::uint8_t>(y * 255 / height);
      p[2] = text ? 30 : static_cast<std::uint8_t>(127 + 40 * std::cos(v * 3));
      p[3] = 0xFF;
    }
  }
  return bgrx;
}

// Compares the three colour bytes and skips the fourth. Equal pictures return 99 because the
// formula would divide by zero. A mean squared error of 1 gives about 48.1 dB. b must be at least
// as long as a.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i + c]) - b[i + c];
      sum += d * d;
      ++n;
    }
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// FreeRDP's progressive encoder writes simple tiles in the standard layout at full quality.
TEST(Progressive, AgreesWithTheReferenceDecoder) {
  constexpr std::uint32_t width = 300, height = 170;
  const auto image = picture(width, height);
  PROGRESSIVE_CONTEXT* encoder = progressive_context_new(TRUE);
  PROGRESSIVE_CONTEXT* reference = progressive_context_new(FALSE);
  ASSERT_TRUE(encoder && reference);
  ASSERT_GE(progressive_create_surface_context(reference, 1, width, height), 0);
  REGION16 invalid;
  region16_init(&invalid);
  const RECTANGLE_16 all{0, 0, width, height};
  // Marking the whole picture as changed makes the encoder send every tile.
  region16_union_rect(&invalid, &invalid, &all);
  BYTE* encoded = nullptr;
  UINT32 encoded_size = 0;
  ASSERT_GE(progressive_compress(encoder, image.data(), static_cast<UINT32>(image.size()), PIXEL_FORMAT_BGRX32, width,
                                 height, width * 4, &invalid, &encoded, &encoded_size),
            0);
  const Bytes data(encoded, encoded + encoded_size);
  std::vector<std::uint8_t> theirs(image.size(), 0);
  REGION16 drawn;
  region16_init(&drawn);
  ASSERT_GE(progressive_decompress(reference, data.data(), static_cast<UINT32>(data.size()), theirs.data(),
                                   PIXEL_FORMAT_BGRX32, width * 4, 0, 0, &drawn, 1, 0),
            0);
  region16_uninit(&drawn);
  region16_uninit(&invalid);

  ProgressiveDecoder decoder;
  SurfaceCompositor compositor;
  ASSERT_TRUE(compositor.create_surface(1, width, height));
  TileSink sink{compositor, 1};
  const auto result = decode_progressive_blocks(decoder, 1, width, height, data, sink);
  ASSERT_TRUE(result) << result.error();
  // Skipped regions also count as success, so a count above 0 shows that tiles were really
  // decoded.
  EXPECT_GT(*result, 0u);
  const auto& ours = compositor.surface(1);
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      worst = std::max(worst, std::abs(int(ours[i + c]) - int(theirs[i + c])));
    }
  }
  // Rounding may differ by one step in a channel, but no more.
  EXPECT_LE(worst, 1);
  // Closeness to the source is checked as well: ours may fall at most 0.1 dB behind the reference.
  EXPECT_GE(psnr(ours, image) + 0.1, psnr(theirs, image));
  EXPECT_GT(psnr(ours, image), 30.0);
  progressive_context_free(encoder);
  progressive_context_free(reference);
}

}  // namespace
}  // namespace rdp_engine::progressive
