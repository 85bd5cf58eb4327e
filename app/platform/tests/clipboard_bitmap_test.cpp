#include "platform/clipboard_bitmap.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace {

using namespace clipboard::desktop;
using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A bitmap with a header of `header` bytes (masks after it when `trailing_masks`), rows of
// `row_bytes` filled by `pixel(x, stored_row)`.
Bytes bitmap(std::uint32_t header, std::int32_t width, std::int32_t height, std::uint16_t bits,
             std::uint32_t compression, std::vector<std::uint32_t> trailing_masks = {}) {
  const std::size_t row = (static_cast<std::size_t>(width) * bits / 8 + 3) / 4 * 4;
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  Bytes b(header + trailing_masks.size() * 4 + row * rows, 0);
  put32(b, 0, header);
  put32(b, 4, static_cast<std::uint32_t>(width));
  put32(b, 8, static_cast<std::uint32_t>(height));
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(bits);
  put32(b, 16, compression);
  for (std::size_t i = 0; i < trailing_masks.size(); ++i) put32(b, header + i * 4, trailing_masks[i]);
  return b;
}
std::size_t pixels_at(const Bytes& b, std::size_t masks = 0) { return get32(b, 0) + masks * 4; }

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};
Rgba decode(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
  return out;
}
Bytes encode(std::uint32_t width, std::uint32_t height, std::uint32_t format, const void* pixels,
             const void* colormap = nullptr, std::uint32_t colours = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colours;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap));
  Bytes png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, colormap));
  png.resize(size);
  return png;
}

TEST(BitmapToPng, AlphaIsKeptUnlessEveryAlphaByteIsZero) {
  for (const std::uint8_t alpha : {0, 7}) {
    Bytes b = bitmap(40, 2, 1, 32, 0);
    const std::uint8_t px[] = {10, 20, 30, alpha, 40, 50, 60, 0};  // B, G, R, A
    std::memcpy(b.data() + pixels_at(b), px, sizeof px);
    const auto png = dibv5_to_png(b);
    ASSERT_TRUE(png);
    const Rgba got = decode(*png);
    const Bytes expected = alpha == 0 ? Bytes{30, 20, 10, 255, 60, 50, 40, 255} : Bytes{30, 20, 10, 7, 60, 50, 40, 0};
    EXPECT_EQ(got.pixels, expected) << int(alpha);
  }
}

TEST(BitmapToPng, TopDownAndBottomUpRowsGiveTheSamePicture) {
  Bytes up = bitmap(40, 1, 2, 24, 0);
  Bytes down = bitmap(40, 1, -2, 24, 0);
  // 24 bits, width 1: rows of 4 bytes. Bottom-up stores the last row first.
  const std::uint8_t top[] = {1, 2, 3}, bottom[] = {4, 5, 6};
  std::memcpy(up.data() + pixels_at(up), bottom, 3);
  std::memcpy(up.data() + pixels_at(up) + 4, top, 3);
  std::memcpy(down.data() + pixels_at(down), top, 3);
  std::memcpy(down.data() + pixels_at(down) + 4, bottom, 3);
  const auto a = dibv5_to_png(up);
  const auto b = dibv5_to_png(down);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(decode(*a).pixels, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(BitmapToPng, MasksAfterAShortHeaderPlaceThePixelsAfterThem) {
  // Red in byte 0, blue in byte 2; no alpha with trailing masks.
  Bytes b = bitmap(40, 1, 1, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000});
  const std::uint8_t px[] = {200, 100, 50, 9};
  std::memcpy(b.data() + pixels_at(b, 3), px, 4);
  const auto png = dibv5_to_png(b);
  ASSERT_TRUE(png);
  EXPECT_EQ(decode(*png).pixels, (Bytes{200, 100, 50, 255}));
}

TEST(BitmapToPng, RefusesWhatItCannotReadWithoutReadingPastTheData) {
  Bytes ten_bit = bitmap(40, 1, 1, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF});
  Bytes short_rows = bitmap(40, 3, 2, 24, 0);  // rows of 12 bytes
  short_rows.resize(short_rows.size() - 1);
  Bytes palette = bitmap(40, 1, 1, 8, 0);
  Bytes tiny_header = bitmap(40, 1, 1, 24, 0);
  put32(tiny_header, 0, 39);
  const Bytes cases[] = {
      ten_bit, short_rows, palette, tiny_header, bitmap(40, 0, 1, 24, 0), bitmap(40, 16385, 1, 24, 0),
      Bytes{40, 0, 0},
  };
  for (const auto& c : cases) EXPECT_FALSE(dibv5_to_png(c));
  // 8193 x 8193 pixels: refused from the header alone.
  Bytes huge(40, 0);
  put32(huge, 0, 40);
  put32(huge, 4, 8193);
  put32(huge, 8, 8193);
  huge[14] = 32;
  EXPECT_FALSE(dibv5_to_png(huge));
}

TEST(PngToBitmap, OnePixelGivesTheHeaderAndOneBottomUpPixel) {
  const std::uint8_t px[] = {30, 20, 10, 128};  // R, G, B, A
  const auto block = png_to_dibv5(encode(1, 1, PNG_FORMAT_RGBA, px));
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), 128u);
  EXPECT_EQ(get32(*block, 0), 124u);
  EXPECT_EQ(get32(*block, 8), 1u);
  EXPECT_EQ((*block)[14], 32);
  EXPECT_EQ(get32(*block, 16), 3u);
  EXPECT_EQ(get32(*block, 52), 0xFF000000u);
  EXPECT_EQ(get32(*block, 56), 0x73524742u);
  EXPECT_EQ(get32(*block, 108), 4u);
  EXPECT_EQ(Bytes(block->begin() + 124, block->end()), (Bytes{10, 20, 30, 128}));
}

TEST(PngToBitmap, GrayBecomesEqualColoursAndRowsComeLastFirst) {
  const std::uint8_t gray[] = {40, 90};  // 1 x 2
  const auto block = png_to_dibv5(encode(1, 2, PNG_FORMAT_GRAY, gray));
  ASSERT_TRUE(block);
  EXPECT_EQ(Bytes(block->begin() + 124, block->end()), (Bytes{90, 90, 90, 255, 40, 40, 40, 255}));
}

TEST(PngToBitmap, SixteenBitAndPalettePicturesGiveNothing) {
  const std::uint16_t deep[] = {1000, 2000};
  EXPECT_FALSE(png_to_dibv5(encode(2, 1, PNG_FORMAT_LINEAR_Y, deep)));
  const std::uint8_t indices[] = {0, 1};
  const std::uint8_t colours[] = {255, 0, 0, 0, 0, 255};
  EXPECT_FALSE(png_to_dibv5(encode(2, 1, PNG_FORMAT_RGB_COLORMAP, indices, colours, 2)));
  EXPECT_FALSE(png_to_dibv5(Bytes{1, 2, 3}));
}

TEST(BitmapRoundTrip, ABitmapMadeFromAPngGivesThePngsPixelsBack) {
  const std::uint8_t px[] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 100, 10, 11, 12, 200, 13, 14, 15, 1, 16, 17, 18, 2};
  const Bytes png = encode(3, 2, PNG_FORMAT_RGBA, px);
  const auto block = png_to_dibv5(png);
  ASSERT_TRUE(block);
  const Bytes file = bmp_file(*block);
  ASSERT_EQ(file.size(), block->size() + 14);
  const auto inner = bmp_file_bitmap(file);
  ASSERT_TRUE(inner);
  const auto again = dibv5_to_png(*inner);
  ASSERT_TRUE(again);
  EXPECT_EQ(decode(*again).pixels, Bytes(std::begin(px), std::end(px)));
  EXPECT_FALSE(bmp_file_bitmap(Bytes{'B', 'M', 0}));
}

}  // namespace
