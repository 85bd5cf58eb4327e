#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <freerdp/codec/color.h>
#include <freerdp/codec/interleaved.h>

#include "interleaved_reference.hpp"
#include "palette_rle_writer.hpp"
#include "rdp_engine/interleaved/interleaved.hpp"
#include "test_pictures.hpp"

namespace {

using namespace rdp_engine::interleaved;
using Bytes = std::vector<std::uint8_t>;

// Blue, green, red, 255 per pixel, top row first, from palette indices in rows bottom-up.
Bytes palette_to_bgra(const Bytes& decoded, std::uint32_t w, std::uint32_t h, const gdiPalette& palette) {
  Bytes out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      BYTE r = 0, g = 0, b = 0;
      FreeRDPSplitColor(palette.palette[decoded[std::size_t{h - 1 - y} * w + x]], palette.format, &r, &g, &b, nullptr, nullptr);
      std::uint8_t* d = &out[(std::size_t{y} * w + x) * 4];
      d[0] = b, d[1] = g, d[2] = r, d[3] = 0xFF;
    }
  }
  return out;
}

Bytes freerdp_decode(const Bytes& stream, std::uint32_t w, std::uint32_t h, std::uint32_t bpp, const gdiPalette* palette) {
  BITMAP_INTERLEAVED_CONTEXT* context = bitmap_interleaved_context_new(FALSE);
  Bytes out(std::size_t{w} * h * 4);
  const bool ok = interleaved_decompress(context, stream.data(), static_cast<UINT32>(stream.size()), w, h, bpp, out.data(),
                                         PIXEL_FORMAT_BGRX32, w * 4, 0, 0, w, h, palette);
  bitmap_interleaved_context_free(context);
  if (!ok) return {};
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
  return out;
}

TEST(Interleaved, FreeRdpsEncoderOutputOnThePicturesDecodesAsItsDecoderDoes) {
  BITMAP_INTERLEAVED_CONTEXT* encoder = bitmap_interleaved_context_new(TRUE);
  for (const char* name : rdp_engine::test::picture_names) {
    const auto picture = rdp_engine::test::load_picture(name);
    ASSERT_GT(picture.width, 0) << name;
    for (const auto& tile : rdp_engine::test::tiles_of(picture)) {
      const auto bitmap = rdp_engine::test::crop(picture, tile.x, tile.y, tile.bitmap_width, tile.height);
      for (const std::uint32_t bpp : {15u, 16u, 24u}) {
        SCOPED_TRACE(testing::Message() << name << " at " << tile.x << "," << tile.y << ", " << bpp << " bpp");
        const Bytes stream = rdp_engine::test::freerdp_interleaved_encode(encoder, bitmap, bpp);
        ASSERT_FALSE(stream.empty());
        Bytes decoded;
        auto format = decode_interleaved(stream, bitmap.width, bitmap.height, static_cast<std::uint16_t>(bpp), decoded);
        ASSERT_TRUE(format) << format.error().text;
        EXPECT_EQ(decoded, rdp_engine::test::freerdp_interleaved_decode_raw(stream, bitmap.width, bitmap.height, bpp));
      }
    }
  }
  bitmap_interleaved_context_free(encoder);
}

// FreeRDP has no 8-bit encoder: the test tree's writer codes the pictures' 3-3-2 palette indices.
TEST(Interleaved, PaletteWriterStreamsOnThePicturesDecodeToTheirIndices) {
  gdiPalette palette{};
  palette.format = PIXEL_FORMAT_BGRX32;
  const auto colours = rdp_engine::test::palette_332();
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette.palette[i] = FreeRDPGetColor(PIXEL_FORMAT_BGRX32, colours[i].red, colours[i].green, colours[i].blue, 0xFF);
  }
  std::size_t orders_seen = 0;
  for (const char* name : rdp_engine::test::picture_names) {
    const auto picture = rdp_engine::test::load_picture(name);
    ASSERT_GT(picture.width, 0) << name;
    for (const auto& tile : rdp_engine::test::tiles_of(picture)) {
      SCOPED_TRACE(testing::Message() << name << " at " << tile.x << "," << tile.y);
      const auto bitmap = rdp_engine::test::crop(picture, tile.x, tile.y, tile.bitmap_width, tile.height);
      const Bytes indices = rdp_engine::test::indices_332(bitmap.bgra);
      const Bytes stream = rdp_engine::test::palette_rle(indices, bitmap.width, bitmap.height);
      orders_seen += stream.size() < indices.size();
      Bytes decoded;
      auto format = decode_interleaved(stream, bitmap.width, bitmap.height, 8, decoded);
      ASSERT_TRUE(format) << format.error().text;
      EXPECT_EQ(*format, SourceFormat::Palette8);
      Bytes bottom_up(indices.size());
      for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        std::copy_n(&indices[std::size_t{bitmap.height - 1 - y} * bitmap.width], bitmap.width,
                    &bottom_up[std::size_t{y} * bitmap.width]);
      }
      EXPECT_EQ(decoded, bottom_up);
      EXPECT_EQ(palette_to_bgra(decoded, bitmap.width, bitmap.height, palette),
                freerdp_decode(stream, bitmap.width, bitmap.height, 8, &palette));
    }
  }
  EXPECT_GT(orders_seen, 0u);
}

TEST(Interleaved, HandBuiltOrdersAt8BitsWithAPalette) {
  gdiPalette palette{};
  palette.format = PIXEL_FORMAT_BGRX32;
  for (std::uint32_t i = 0; i < 256; ++i) palette.palette[i] = FreeRDPGetColor(PIXEL_FORMAT_BGRX32, static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0xFF);
  // 8 x 6: colour image, background runs back to back (the second starts with an inserted
  // foreground pixel), a set-foreground run, a bit-mask image, dithering, specials, mega runs.
  const Bytes stream = {
      0x88, 1, 2, 3, 4, 5, 6, 7, 8,  // colour image of 8
      0x04,                          // background run 4 (row 2: copies row 1)
      0x04,                          // background run 4, the first pixel foreground-xored
      0xC3, 0x55,                    // set foreground 0x55, run 3
      0x41, 0xA5,                    // bit-mask image of 8 with mask 0xA5
      0xE2, 0x10, 0x20,              // dithered run: 4 pixels
      0xF9,                          // special 1: 8 pixels
      0xF3, 0x01, 0x00, 0x77,        // mega colour run of 1
      0xFD, 0xFE,                    // white, black
  };
  Bytes decoded;
  auto format = decode_interleaved(stream, 8, 6, 8, decoded);
  ASSERT_TRUE(format) << format.error().text;
  EXPECT_EQ(*format, SourceFormat::Palette8);
  EXPECT_EQ(palette_to_bgra(decoded, 8, 6, palette), freerdp_decode(stream, 8, 6, 8, &palette));
  EXPECT_EQ(decoded[8 + 4], 5 ^ 0xFF);  // the inserted pixel: above xor the white foreground
}

TEST(Interleaved, RunsAndReadsAreCheckedAgainstThePictureAndTheData) {
  struct Case {
    Bytes stream;
    std::uint16_t w, h, bpp;
    const char* text;
  };
  const Case cases[] = {
      {{0x01}, 4, 1, 32, "interleaved bitmaps have no 32 bits per pixel"},
      {{0x01}, 0, 1, 16, "empty picture 0x1"},
      {{0x65, 1, 0}, 4, 1, 16, "an order runs past the picture's end at byte 3"},          // colour run of 5 in 4
      {{0xF0, 0xFF, 0xFF}, 64, 64, 24, "an order runs past the picture's end at byte 3"},  // mega run of 65,535
      {{0x00}, 4, 1, 8, "an order's length runs past the data"},
      {{0xF1, 0x01}, 4, 1, 8, "an order's length runs past the data"},
      {{0x83, 1, 2}, 4, 1, 8, "an order's pixels run past the data at byte 1"},
      {{0x84, 1, 0, 2, 0, 3, 0, 4}, 4, 1, 16, "an order's pixels run past the data at byte 1"},
      {{0x60}, 4, 1, 8, "an order's length runs past the data"},
      {{0x41}, 8, 1, 8, "an order's pixels run past the data at byte 1"},  // a mask byte missing
      {{0xD0, 0x10}, 8, 1, 8, "an order's pixels run past the data at byte 2"},
      {{0x02, 0xF0, 0x00, 0x00}, 4, 2, 8, "an empty background run after another"},
      {{0xF5}, 4, 1, 8, "unknown order 0xf5 at byte 0"},
  };
  for (const auto& c : cases) {
    Bytes out;
    auto decoded = decode_interleaved(c.stream, c.w, c.h, c.bpp, out);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().text, c.text);
  }
}

}  // namespace

namespace {

// The output buffer is reused from bitmap to bitmap: what the orders of a short bitmap leave
// must be black, not the previous bitmap's pixels. Background runs copy whole rows from above.
TEST(Interleaved, ReusedBufferKeepsNothingOfTheLastBitmap) {
  Bytes out(4 * 3 * 3, 0xAB);
  // 24 bpp, 4 x 3: a colour run of 4 (first row), a background run of 4 (the row above), then nothing.
  const Bytes stream{0x64, 0x11, 0x22, 0x33, 0x04};
  ASSERT_TRUE(decode_interleaved(stream, 4, 3, 24, out));
  Bytes expected(4 * 3 * 3, 0);
  for (std::size_t i = 0; i < 8 * 3; i += 3) expected[i] = 0x11, expected[i + 1] = 0x22, expected[i + 2] = 0x33;
  EXPECT_EQ(out, expected);
}

}  // namespace
