// Tight rectangles: compact lengths, fill, basic copy, palette and gradient data on four
// streams with reset bits, and JPEG.
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include "test_support.hpp"

namespace tight_test {

using namespace rfb_test;
using rfb_protocol::ProtocolError;

constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;

Bytes jpeg(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, std::uint8_t value = 128,
           bool progressive = false) {
  return encode_jpeg(
      w, h, components, space, 95,
      [&](std::uint32_t, std::uint8_t* row) {
        std::fill(row, row + std::size_t{w} * static_cast<std::size_t>(components), value);
        for (std::size_t x = 0; components == 3 && x < w; ++x) row[x * 3] = 250;  // mostly red
      },
      [&](jpeg_compress_struct& c) {
        if (progressive) jpeg_simple_progression(&c);
      });
}

TEST(Tight, CompactLengths) {
  struct Case {
    Bytes wire;
    std::uint32_t value;
  } cases[] = {{{0x00}, 0}, {{0x7F}, 127}, {{0x80, 0x01}, 128}, {{0xFF, 0x7F}, 16383},
               {{0x80, 0x80, 0x01}, 16384}, {{0xFF, 0xFF, 0xFF}, 4194303}};
  for (const auto& c : cases) {
    EXPECT_EQ(Builder{}.compact(c.value).bytes, c.wire) << c.value;
  }
  // The decoder reads them back: a copy rectangle whose length is written in 1, 2 and 3 bytes.
  for (std::uint16_t w : {4, 100, 2048}) {
    Harness h(2048, 3);
    Deflater d;
    Builder pixels;
    for (int i = 0; i < w * 3; ++i) pixels.tpixel(static_cast<std::uint32_t>(i * 7919) | 0xFF000000u);
    Bytes chunk = d.chunk(pixels.bytes);
    Builder b;
    b.update(1).rect(0, 0, w, 3, 7).u8(0x00).compact(static_cast<std::uint32_t>(chunk.size())).raw(chunk);
    auto run = h.feed(b.bytes);
    ASSERT_FALSE(run.error) << w << ": " << to_string(*run.error);
    EXPECT_EQ(h.pixel(w - 1, 2), (static_cast<std::uint32_t>((w * 3 - 1) * 7919) & 0xFFFFFF) | 0xFF000000u);
  }
}

TEST(Tight, SmallCopyIsSentWithoutLengthOrZlib) {
  Harness h(4, 1);
  auto run = h.feed(Builder{}.update(1).rect(1, 0, 2, 1, 7).u8(0x00).tpixel(R).tpixel(B).bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(1, 0), R);
  EXPECT_EQ(h.pixel(2, 0), B);
}

TEST(Tight, PixelsOfOtherFormatsAreConverted) {
  // In a 16-bit format a TPIXEL is one wire pixel, not three bytes.
  Harness h(4, 1, rfb_protocol::types::PixelFormat{16, 16, false, true, 31, 63, 31, 11, 5, 0});
  auto run = h.feed(Builder{}.update(2).rect(0, 0, 2, 1, 7).u8(0x00).raw({0x00, 0xF8, 0x1F, 0x00})
                        .rect(2, 0, 2, 1, 7).u8(0x80).raw({0xE0, 0x07}).bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(0, 0), R);
  EXPECT_EQ(h.pixel(1, 0), B);
  EXPECT_EQ(h.pixel(3, 0), G);
}

TEST(Tight, FillTakesOneStepPerRow) {
  Harness h(8, 8);
  auto run = h.feed(Builder{}.update(1).rect(2, 2, 3, 4, 7).u8(0x80).tpixel(G).bytes, 0, true);
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.steps.size(), 3u + 1u + 4u + 1u);  // type, header, rect header, control, 4 rows, then NeedMoreInput
  EXPECT_EQ(h.pixel(4, 5), G);
  EXPECT_EQ(h.pixel(5, 5), 0u);
}

TEST(Tight, TwoColourPaletteUsesBitRows) {
  Harness h(9, 2);
  // Width 9: two bytes per row of indexes. Expanded 4 bytes, below 12: sent as is.
  auto run = h.feed(
      Builder{}.update(1).rect(0, 0, 9, 2, 7).u8(0x40).u8(1).u8(1).tpixel(R).tpixel(W).raw({0x80, 0x80, 0x7F, 0x00}).bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(0, 0), W);
  EXPECT_EQ(h.pixel(1, 0), R);
  EXPECT_EQ(h.pixel(8, 0), W);
  EXPECT_EQ(h.pixel(0, 1), R);
  EXPECT_EQ(h.pixel(1, 1), W);
  EXPECT_EQ(h.pixel(8, 1), R);
}

TEST(Tight, ResetBitsRestartStreams) {
  Harness h(8, 2);
  Deflater stream0;
  Builder rows;
  for (int i = 0; i < 8; ++i) rows.tpixel(B);
  Bytes first = stream0.chunk(rows.bytes);
  // The server resets its stream 0 too: 0x0F asks for all four to be reset, then uses 0.
  stream0.reset();
  Builder second_rows;
  for (int i = 0; i < 8; ++i) second_rows.tpixel(G);
  Bytes second = stream0.chunk(second_rows.bytes);
  Builder b;
  b.update(2).rect(0, 0, 8, 1, 7).u8(0x00).compact(first.size()).raw(first);
  b.rect(0, 1, 8, 1, 7).u8(0x0F).compact(second.size()).raw(second);
  auto run = h.feed(b.bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(7, 0), B);
  EXPECT_EQ(h.pixel(7, 1), G);
}

TEST(Tight, StreamsAreIndependent) {
  Harness h(8, 2);
  Deflater s1, s2;
  Builder rows_a, rows_b;
  for (int i = 0; i < 8; ++i) rows_a.tpixel(R), rows_b.tpixel(W);
  Bytes a = s1.chunk(rows_a.bytes), b2 = s2.chunk(rows_b.bytes), a2 = s1.chunk(rows_b.bytes);
  Builder b;
  b.update(3).rect(0, 0, 8, 1, 7).u8(0x10).compact(a.size()).raw(a);
  b.rect(0, 1, 8, 1, 7).u8(0x20).compact(b2.size()).raw(b2);
  b.rect(0, 0, 8, 1, 7).u8(0x10).compact(a2.size()).raw(a2);
  auto run = h.feed(b.bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(3, 0), W);
  EXPECT_EQ(h.pixel(3, 1), W);
}

TEST(Tight, GradientReconstruction) {
  // 3 x 2, differences chosen so each rule is visible:
  //   first pixel as sent; rest of row 0 adds the left; column 0 adds the above;
  //   inside: left + above - corner, clamped.
  Harness h(3, 2);
  Bytes diffs = {10, 20, 30, 1, 1, 1, 2, 2, 2,    // row 0 -> (10,20,30) (11,21,31) (13,23,33)
                 5, 5, 5, 250, 0, 0, 0, 0, 0};    // row 1 -> (15,25,35) then predictions
  Deflater d;
  Bytes chunk = d.chunk(diffs);
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 3, 2, 7).u8(0x40).u8(2).compact(chunk.size()).raw(chunk).bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.pixel(0, 0), 0xFF0A141Eu);
  EXPECT_EQ(h.pixel(1, 0), 0xFF0B151Fu);
  EXPECT_EQ(h.pixel(2, 0), 0xFF0D1721u);
  EXPECT_EQ(h.pixel(0, 1), 0xFF0F1923u);
  // (1,1): predicted = 15 + 11 - 10 = 16 (+250 -> 10), 25+21-20 = 26, 35+31-30 = 36.
  EXPECT_EQ(h.pixel(1, 1), 0xFF0A1A24u);
  // (2,1): predicted = 10 + 13 - 11 = 12, 26 + 23 - 21 = 28, 36 + 33 - 31 = 38.
  EXPECT_EQ(h.pixel(2, 1), 0xFF0C1C26u);
}

TEST(Tight, JpegRectangles) {
  Harness h(16, 16);
  Bytes colour = jpeg(8, 8, 3, JCS_RGB);
  Bytes grey = jpeg(8, 8, 1, JCS_GRAYSCALE, 77);
  Builder b;
  b.update(2).rect(0, 0, 8, 8, 7).u8(0x90).compact(colour.size()).raw(colour);
  b.rect(8, 8, 8, 8, 7).u8(0x9F).compact(grey.size()).raw(grey);
  auto run = h.feed(b.bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  const std::uint32_t px = h.pixel(4, 4);
  EXPECT_NEAR(static_cast<int>((px >> 16) & 0xFF), 250, 6);
  EXPECT_NEAR(static_cast<int>((px >> 8) & 0xFF), 128, 6);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 128, 6);
  EXPECT_EQ(px >> 24, 0xFFu);
  const std::uint32_t g = h.pixel(12, 12);
  EXPECT_NEAR(static_cast<int>(g & 0xFF), 77, 2);
  EXPECT_EQ((g >> 8) & 0xFF, g & 0xFF);
}

// A valid progressive JPEG whose last scan is repeated until the file is almost as long as a
// Tight JPEG may be: every copy costs the decoder another pass over the whole image.
Bytes scan_bomb(std::uint32_t w, std::uint32_t h) {
  Bytes base = jpeg(w, h, 1, JCS_GRAYSCALE, 77, true);
  std::size_t last_scan = 0;
  for (std::size_t i = 0; i + 1 < base.size(); ++i) {
    if (base[i] == 0xFF && base[i + 1] == 0xDA) last_scan = i;
  }
  const std::size_t end = base.size() - 2;  // the end-of-image marker
  const Bytes scan(base.begin() + static_cast<std::ptrdiff_t>(last_scan), base.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes bomb(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(end));
  while (bomb.size() + scan.size() + 2 <= 4194303) bomb.insert(bomb.end(), scan.begin(), scan.end());
  bomb.push_back(0xFF);
  bomb.push_back(0xD9);
  return bomb;
}

TEST(Tight, AJpegWithTooManyScansIsRefusedAtTheScanPastTheLimit) {
  // An ordinary progressive picture (six scans) still decodes.
  {
    Harness h(8, 8);
    const Bytes ordinary = jpeg(8, 8, 1, JCS_GRAYSCALE, 77, true);
    Builder b;
    b.update(1).rect(0, 0, 8, 8, 7).u8(0x90).compact(ordinary.size()).raw(ordinary);
    auto run = h.feed(b.bytes);
    ASSERT_FALSE(run.error) << to_string(*run.error);
    EXPECT_NEAR(static_cast<int>(h.pixel(4, 4) & 0xFF), 77, 2);
  }
  Harness h(2048, 2048);
  const Bytes bomb = scan_bomb(2048, 2048);
  Builder b;
  b.update(1).rect(0, 0, 2048, 2048, 7).u8(0x90).compact(bomb.size()).raw(bomb);
  auto run = h.feed(b.bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, ProtocolError::limit_exceeded("Tight JPEG scans"));
  EXPECT_EQ(to_string(*run.error), "declared Tight JPEG scans exceeds the configured protocol limit");
}

// A picture with edges and noise in every channel, so that subsampling and the colour
// conversion's rounding both show.
Bytes patterned_jpeg(std::uint32_t w, std::uint32_t h, int h_sampling, int v_sampling, int quality) {
  std::uint32_t seed = 12345;
  return encode_jpeg(
      w, h, 3, JCS_RGB, quality,
      [&](std::uint32_t y, std::uint8_t* row) {
        for (std::uint32_t x = 0; x < w; ++x) {
          seed = seed * 1103515245u + 12345u;
          row[x * 3] = static_cast<std::uint8_t>(x * 255 / w);
          row[x * 3 + 1] = static_cast<std::uint8_t>(((x / 5 + y / 3) % 2) ? 230 : 20);
          row[x * 3 + 2] = static_cast<std::uint8_t>(seed >> 24);
        }
      },
      [&](jpeg_compress_struct& c) {
        c.comp_info[0].h_samp_factor = h_sampling;
        c.comp_info[0].v_samp_factor = v_sampling;
      });
}

// The plain decode to RGB triples, turned into pixels one at a time.
std::vector<std::uint32_t> reference_pixels(const Bytes& data) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), data.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint8_t> row(std::size_t{d.output_width} * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (std::size_t x = 0; x < d.output_width; ++x)
      pixels.push_back(0xFF000000u | (std::uint32_t{row[x * 3]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) |
                       row[x * 3 + 2]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

TEST(Tight, JpegPixelsEqualThePlainRgbDecode) {
  struct Case {
    std::uint16_t w, h;
    int h_sampling, v_sampling, quality;
    std::size_t chunk;
  } cases[] = {
      {1, 1, 1, 1, 90, 0},   {17, 9, 2, 2, 75, 0},   {64, 64, 2, 2, 50, 0},  {33, 47, 2, 1, 95, 0},
      {120, 30, 1, 1, 100, 0}, {255, 3, 2, 2, 10, 0}, {40, 40, 2, 2, 80, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " sampling " << c.h_sampling << "x" << c.v_sampling
                                      << " quality " << c.quality);
    const Bytes data = patterned_jpeg(c.w, c.h, c.h_sampling, c.v_sampling, c.quality);
    const auto expected = reference_pixels(data);
    Harness h(c.w + 3, c.h + 2);
    Builder b;
    b.update(1).rect(3, 2, c.w, c.h, 7).u8(0x90).compact(static_cast<std::uint32_t>(data.size())).raw(data);
    auto run = h.feed(b.bytes, c.chunk);
    ASSERT_FALSE(run.error) << to_string(*run.error);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(h.pixel(3 + x, 2 + y), expected[y * c.w + x]) << x << "," << y;
  }
  // An output budget below the rectangle's pixels keeps the image out of the picture until it is
  // whole: decoded aside, then drawn row by row, the same pixels.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "staged " << c.w << "x" << c.h);
    const Bytes data = patterned_jpeg(c.w, c.h, c.h_sampling, c.v_sampling, c.quality);
    const auto expected = reference_pixels(data);
    Harness h(c.w + 3, c.h + 2);
    Builder b;
    b.update(1).rect(3, 2, c.w, c.h, 7).u8(0x90).compact(static_cast<std::uint32_t>(data.size())).raw(data);
    std::span<const std::uint8_t> rest(b.bytes);
    bool complete = false;
    for (int guard = 0; guard < 100000 && !complete; ++guard) {
      dec::DecodeBudget budget;
      budget.output_bytes = std::uint64_t{c.w} * 4;
      auto step = h.step_with(rest, budget);
      ASSERT_TRUE(step) << to_string(step.error());
      ASSERT_FALSE(std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value));
      complete = std::holds_alternative<dec::DecodeStep::Item>(step->value);
      rest = rest.subspan(static_cast<std::size_t>(step->consumed()));
    }
    ASSERT_TRUE(complete);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(h.pixel(3 + x, 2 + y), expected[y * c.w + x]) << x << "," << y;
  }
  // One workspace keeps its decompressor and pixel buffer from image to image, larger and
  // smaller ones in turn.
  Harness h(260, 70);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in turn " << c.w << "x" << c.h);
    const Bytes data = patterned_jpeg(c.w, c.h, c.h_sampling, c.v_sampling, c.quality);
    const auto expected = reference_pixels(data);
    Builder b;
    b.update(1).rect(1, 1, c.w, c.h, 7).u8(0x90).compact(static_cast<std::uint32_t>(data.size())).raw(data);
    auto run = h.feed(b.bytes);
    ASSERT_FALSE(run.error) << to_string(*run.error);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(h.pixel(1 + x, 1 + y), expected[y * c.w + x]) << x << "," << y;
  }
}

struct TightError {
  const char* name;
  Bytes data;  // after the rectangle header of an 8 x 8 Tight rectangle
  ProtocolError error;
};

class TightErrors : public ::testing::TestWithParam<TightError> {};

TEST_P(TightErrors, AreReported) {
  Harness h(16, 16, GetParam().name == std::string("gradient_needs_three_byte_pixels")
                        ? rfb_protocol::types::PixelFormat{16, 16, false, true, 31, 63, 31, 11, 5, 0}
                        : native_format());
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 8, 8, 7).raw(GetParam().data).bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, GetParam().error) << to_string(*run.error);
}

Bytes expanded_plus_one() {
  Deflater d;
  Bytes data(8 * 8 * 3 + 1, 1);
  Bytes chunk = d.chunk(data);
  return Builder{}.u8(0x00).compact(chunk.size()).raw(chunk).bytes;
}

Bytes palette_index_three() {
  Deflater d;
  Bytes indexes(8 * 8, 1);
  indexes[9] = 3;
  Bytes chunk = d.chunk(indexes);
  return Builder{}.u8(0x40).u8(1).u8(2).tpixel(R).tpixel(G).tpixel(B).compact(chunk.size()).raw(chunk).bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TightErrors,
    ::testing::Values(
        TightError{"control_0xA0", {0xA0}, malformed("Tight control byte")},
        TightError{"filter_3", {0x40, 3}, malformed("Tight filter")},
        TightError{"gradient_needs_three_byte_pixels", {0x40, 2}, malformed("Tight gradient pixel format")},
        TightError{"palette_index_outside", palette_index_three(), malformed("Tight palette index")},
        TightError{"zero_compressed_length", {0x00, 0x00}, limit("Tight compressed payload")},
        TightError{"zero_jpeg_length", {0x90, 0x00}, limit("Tight JPEG payload")},
        TightError{"inflates_one_byte_too_many", expanded_plus_one(), malformed("Tight expanded length")},
        TightError{"jpeg_one_pixel_narrow", Builder{}.u8(0x90).compact(jpeg(7, 8, 3, JCS_RGB).size()).raw(jpeg(7, 8, 3, JCS_RGB)).bytes,
                   malformed("Tight JPEG dimensions")},
        TightError{"jpeg_cmyk", Builder{}.u8(0x90).compact(jpeg(8, 8, 4, JCS_CMYK).size()).raw(jpeg(8, 8, 4, JCS_CMYK)).bytes,
                   malformed("Tight JPEG pixel format")},
        TightError{"jpeg_garbage", {0x90, 4, 1, 2, 3, 4}, malformed("Tight JPEG metadata")},
        TightError{"not_zlib", Builder{}.u8(0x00).compact(4).raw({0xFF, 0xFF, 0xFF, 0xFF}).bytes, malformed("Tight zlib stream")}),
    [](const auto& info) { return info.param.name; });

TEST(Tight, JpegCutShortAfterHeaderStillFails) {
  Bytes full = jpeg(8, 8, 3, JCS_RGB);
  Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  Harness h(8, 8);
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 8, 8, 7).u8(0x90).compact(cut.size()).raw(cut).bytes);
  // libjpeg pads a truncated scan with grey and warns; either outcome is an image of the
  // right size or a refusal, never a crash.
  if (run.error) {
    EXPECT_TRUE(*run.error == malformed("Tight JPEG") || *run.error == malformed("Tight JPEG metadata"))
        << to_string(*run.error);
  }
}

// The JPEG without its quantisation tables (DQT segments), which libjpeg keeps from the images
// before when a file defines none.
Bytes without_tables(const Bytes& full) {
  Bytes out(full.begin(), full.begin() + 2);  // start of image
  std::size_t at = 2;
  while (at + 4 <= full.size() && full[at + 1] != 0xDA) {
    const std::size_t length = 2 + (std::size_t{full[at + 2]} << 8 | full[at + 3]);
    if (full[at + 1] != 0xDB) out.insert(out.end(), full.begin() + static_cast<std::ptrdiff_t>(at),
                                         full.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  out.insert(out.end(), full.begin() + static_cast<std::ptrdiff_t>(at), full.end());
  return out;
}

TEST(Tight, AJpegIsDecodedWithNothingOfTheJpegsBefore) {
  // Whatever came before, one without tables is refused: decoded with the tables of another
  // image, its picture would depend on which images the same decoder saw, which differs between
  // the threads that decode rectangles side by side.
  const Bytes full = jpeg(8, 8, 3, JCS_RGB);
  const Bytes bare = without_tables(full);
  ASSERT_LT(bare.size(), full.size());
  for (bool full_first : {false, true}) {
    Harness h(16, 8);
    Builder b;
    b.update(full_first ? 2 : 1);
    if (full_first) b.rect(0, 0, 8, 8, 7).u8(0x90).compact(full.size()).raw(full);
    b.rect(8, 0, 8, 8, 7).u8(0x90).compact(bare.size()).raw(bare);
    auto run = h.feed(b.bytes);
    ASSERT_TRUE(run.error) << "after a full JPEG: " << full_first;
    EXPECT_EQ(*run.error, malformed("Tight JPEG")) << to_string(*run.error);
  }
}

TEST(Tight, WidthAboveLimit) {
  Harness h(2100, 1);
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 2049, 1, 7).bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, limit("Tight rectangle width"));
}

}  // namespace tight_test
