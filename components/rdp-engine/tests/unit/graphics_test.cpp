// Bitmaps, the palette and pointer shapes without the Graphics Pipeline, drawn into a real
// framebuffer; compressed bitmaps come from the protocol library's own encoders.
#include "rdp_engine/graphics/graphics.hpp"

#include "logging/log.hpp"

#include <freerdp/codec/interleaved.h>
#include <freerdp/codec/planar.h>
#include <freerdp/primitives.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

namespace graphics_test {

using rdp_engine::graphics::BitmapRect;
using rdp_engine::graphics::GraphicsState;
using rdp_engine::graphics::PaletteEntry;
using rdp_engine::graphics::PointerShape;
using rdp_engine::session::PendingOutput;
using Bytes = std::vector<std::uint8_t>;

class Capture final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "rdp_engine::graphics") return;
    std::string line(record.message);
    if (record.fields) {
      for (const auto& f : *record.fields) line += " " + std::string(f.name) + "=" + f.value;
    }
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_filter(logging::Filter::parse("rdp_engine::graphics=debug"));
    logging::add_sink(capture_);
  }
  void TearDown() override { logging::remove_sink(capture_); }

  // Applies one rectangle to a fresh 64 x 32 framebuffer filled with 0x11.
  void draw(const BitmapRect& rect) {
    (void)target_.framebuffer.fill_rect({0, 0, 64, 32}, 0x11111111);
    state_.apply_bitmap_update(std::span(&rect, 1), target_, out_);
  }
  Bytes pixel(std::uint32_t x, std::uint32_t y) const {
    const auto bytes = target_.framebuffer.storage_as_slice();
    const auto* p = bytes.data() + y * target_.framebuffer.stride() + x * 4;
    return {p, p + 4};
  }

  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  framebuffer::SharedFramebuffer target_{
      *framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), 64, 32)};
  GraphicsState state_;
  PendingOutput out_;
};

BitmapRect rect_of(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t bitmap_width,
                   std::uint16_t bpp, const Bytes& data, bool compressed = false) {
  return BitmapRect{x, y, static_cast<std::uint16_t>(x + w - 1), static_cast<std::uint16_t>(y + h - 1), bitmap_width,
                    h, bpp, compressed, data};
}

TEST_F(GraphicsTest, UncompressedPixelsOfEveryDepthBecomeOpaqueFramebufferPixels) {
  struct Case {
    std::uint16_t bpp;
    Bytes source;  // one pixel, row padded to 4 bytes
    Bytes expected;
  } cases[] = {
      {8, {7, 0, 0, 0}, {192, 192, 192, 255}},
      {8, {250, 0, 0, 0}, {0, 255, 0, 255}},
      {16, {0xFF, 0xFF, 0, 0}, {255, 255, 255, 255}},
      {16, {0x00, 0xF8, 0, 0}, {0, 0, 255, 255}},
      {15, {0x00, 0x7C, 0, 0}, {0, 0, 255, 255}},
      {24, {10, 20, 30, 0}, {10, 20, 30, 255}},
      {32, {10, 20, 30, 0x00}, {10, 20, 30, 255}},
      {32, {10, 20, 30, 0x7F}, {10, 20, 30, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpp);
    draw(rect_of(3, 2, 1, 1, 1, c.bpp, c.source));
    EXPECT_EQ(pixel(3, 2), c.expected);
  }
  EXPECT_EQ(out_.counters.rectangles, std::size(cases));
  EXPECT_EQ(out_.counters.codec_pixels[0], std::size(cases));
  EXPECT_TRUE(capture_->take().empty());
}

TEST_F(GraphicsTest, RowsArriveBottomUpAndOnlyTheRectanglesWidthIsTaken) {
  // A 1 x 1 rectangle of a 4-pixel-wide bitmap takes the first pixel only.
  draw(rect_of(0, 0, 1, 1, 4, 32, {1, 2, 3, 0, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0}));
  EXPECT_EQ(pixel(0, 0), (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(pixel(1, 0), (Bytes{0x11, 0x11, 0x11, 0x11}));
  // 24 bits at width 3: rows of 12 bytes, the first row on the wire is the bottom one.
  Bytes two_rows(24, 0);
  two_rows[0] = 0xAA;
  two_rows[12] = 0xBB;
  draw(rect_of(5, 5, 3, 2, 3, 24, two_rows));
  EXPECT_EQ(pixel(5, 6)[0], 0xAA);
  EXPECT_EQ(pixel(5, 5)[0], 0xBB);
  EXPECT_EQ(out_.damage.rects().size(), 2u);
}

TEST_F(GraphicsTest, RectanglesThatDoNotFitAreSkippedOrReported) {
  // The rectangles point into these.
  const Bytes row(64 * 4 * 2, 0);
  const Bytes wide(129 * 4, 0);
  const Bytes short_rows(23, 0);
  const Bytes one_pixel(4, 0);
  const Bytes garbage{0xFF};
  struct Case {
    const char* what;
    BitmapRect rect;
    const char* logged;  // empty: nothing
  } cases[] = {
      {"24 bits, 23 of 24 bytes", rect_of(0, 0, 3, 2, 3, 24, short_rows),
       "bitmap not applied error=bitmap data is shorter than its declared size"},
      {"12 bits", rect_of(0, 0, 1, 1, 1, 12, one_pixel), "bitmap not applied error=uncompressed bitmap at 12 bits per pixel"},
      {"wider than its bitmap", rect_of(0, 0, 4, 1, 2, 32, row),
       "bitmap size disagrees with its rectangle bitmap_width=2 bitmap_height=1 width=4 height=1"},
      {"taller than its bitmap", BitmapRect{0, 0, 0, 1, 1, 1, 32, false, row},
       "bitmap size disagrees with its rectangle bitmap_width=1 bitmap_height=1 width=1 height=2"},
      {"one pixel past the right edge", rect_of(61, 0, 4, 1, 4, 32, row), ""},
      {"below the bottom", rect_of(0, 31, 1, 2, 1, 32, row), ""},
      {"right before left", BitmapRect{5, 0, 4, 0, 1, 1, 32, false, row}, ""},
      // Wider than the desktop rounded up to 64 pixels, though its rectangle fits.
      {"bitmap of 129 pixels", rect_of(0, 0, 1, 1, 129, 32, wide),
       "bitmap not applied error=bitmap of 129 pixels is wider than the desktop"},
      {"compressed garbage at 32 bits", rect_of(0, 0, 2, 2, 2, 32, garbage, true), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    draw(c.rect);
    const auto lines = capture_->take();
    if (c.logged == nullptr) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("bitmap not applied error=")) << lines[0];
    } else if (*c.logged == '\0') {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.logged});
    }
    EXPECT_EQ(pixel(c.rect.left < 64 ? c.rect.left : 0, 0), (Bytes{0x11, 0x11, 0x11, 0x11}));
  }
  EXPECT_EQ(out_.counters.rectangles, 0u);
  EXPECT_TRUE(out_.damage.is_empty());
}

// A screen-like picture: flat areas, edges and a gradient.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes bgra(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = bgra.data() + (y * w + x) * 4;
      const bool box = x > w / 4 && x < w / 2 && y > h / 3;
      p[0] = box ? 0x20 : static_cast<std::uint8_t>(x * 7);
      p[1] = box ? 0xC0 : static_cast<std::uint8_t>(y * 5);
      p[2] = box ? 0x40 : static_cast<std::uint8_t>(x ^ y);
      p[3] = 0xFF;
    }
  }
  return bgra;
}

// The picture as a 5-6-5 or 5-5-5 stream would bring it back: each channel scaled back up.
std::uint8_t reduced(std::uint8_t v, int bits) {
  const std::uint32_t kept = v >> (8 - bits);
  return static_cast<std::uint8_t>(bits == 5 ? (kept * 527 + 23) >> 6 : (kept * 259 + 33) >> 6);
}

TEST_F(GraphicsTest, CompressedBitmapsFromTheLibrarysEncodersDrawTheirPicture) {
  primitives_set_hints(PRIMITIVES_PURE_SOFT);
  constexpr std::uint32_t w = 40;
  constexpr std::uint32_t h = 24;
  const Bytes image = picture(w, h);
  // Both encoders take the picture top row first and write its rows bottom-up, as the wire has them.
  BITMAP_INTERLEAVED_CONTEXT* interleaved = bitmap_interleaved_context_new(TRUE);
  // Not 24: the library's own encoder and decoder disagree with its input there after a few
  // rows; the interleaved tests hold our decoder to its decoder at that depth.
  for (const std::uint32_t bpp : {32u, 16u, 15u}) {
    SCOPED_TRACE(bpp);
    Bytes stream(w * h * 4 + 1024);
    if (bpp == 32) {
      BITMAP_PLANAR_CONTEXT* planar = freerdp_bitmap_planar_context_new(PLANAR_FORMAT_HEADER_RLE, w, h);
      UINT32 size = 0;
      BYTE* encoded = freerdp_bitmap_compress_planar(planar, image.data(), PIXEL_FORMAT_BGRA32, w, h, w * 4, nullptr, &size);
      ASSERT_NE(encoded, nullptr);
      stream.assign(encoded, encoded + size);
      free(encoded);
      freerdp_bitmap_planar_context_free(planar);
    } else {
      UINT32 length = static_cast<UINT32>(stream.size());
      ASSERT_TRUE(interleaved_compress(interleaved, stream.data(), &length, w, h, image.data(), PIXEL_FORMAT_BGRX32,
                                       w * 4, 0, 0, nullptr, bpp));
      stream.resize(length);
    }
    (void)target_.framebuffer.fill_rect({0, 0, 64, 32}, 0);
    const BitmapRect rect = rect_of(8, 4, w, h, w, static_cast<std::uint16_t>(bpp), stream, true);
    state_.apply_bitmap_update(std::span(&rect, 1), target_, out_);
    EXPECT_TRUE(capture_->take().empty());
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto* want = image.data() + (y * w + x) * 4;
        const Bytes got = pixel(8 + x, 4 + y);
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t expected = bpp >= 24 ? want[c] : reduced(want[c], bpp == 16 && c == 1 ? 6 : 5);
          differing += got[c] != expected;
        }
        differing += got[3] != 255;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
  bitmap_interleaved_context_free(interleaved);
}

TEST_F(GraphicsTest, EightBitBitmapsFollowThePalette) {
  draw(rect_of(0, 0, 2, 1, 2, 8, {3, 200, 0, 0}));
  EXPECT_EQ(pixel(0, 0), (Bytes{0, 128, 128, 255}));
  EXPECT_EQ(pixel(1, 0), (Bytes{0, 0, 0, 255}));
  capture_->take();
  for (const std::size_t count : {16u, 255u}) {
    std::vector<PaletteEntry> part(count, PaletteEntry{1, 2, 3});
    state_.apply_palette(part);
    EXPECT_EQ(capture_->take(), (std::vector<std::string>{fmt::format("palette update ignored count={} len={}", count,
                                                                      8 + 3 * count)}));
  }
  draw(rect_of(0, 0, 2, 1, 2, 8, {3, 200, 0, 0}));
  EXPECT_EQ(pixel(0, 0), (Bytes{0, 128, 128, 255})) << "a partial palette changes nothing";
  std::vector<PaletteEntry> entries(256, PaletteEntry{});
  entries[200] = {90, 80, 70};
  state_.apply_palette(entries);
  draw(rect_of(0, 0, 2, 1, 2, 8, {3, 200, 0, 0}));
  EXPECT_EQ(pixel(0, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixel(1, 0), (Bytes{70, 80, 90, 255}));
  EXPECT_EQ(state_.palette()[250], (PaletteEntry{0, 0, 0}));
}

// A w x h 32-bit pointer of one colour, fully opaque (AND mask all zero).
struct Pointer {
  Bytes xor_mask;
  Bytes and_mask;
  PointerShape shape(std::uint16_t w, std::uint16_t h, std::uint16_t bpp = 32) const {
    return PointerShape{w, h, 1, 2, bpp, xor_mask, and_mask, true};
  }
};
Pointer solid_pointer(std::uint16_t w, std::uint16_t h, std::uint8_t red) {
  Pointer p;
  for (std::uint32_t i = 0; i < std::uint32_t{w} * h; ++i) p.xor_mask.insert(p.xor_mask.end(), {10, 20, red, 255});
  p.and_mask.assign(((w + 15) / 16 * 2) * h, 0);
  return p;
}

TEST_F(GraphicsTest, PointerShapesAreDecodedCachedAndShown) {
  const Pointer first = solid_pointer(4, 4, 30);
  state_.store_pointer_image(5, first.shape(4, 4), out_);
  ASSERT_EQ(out_.pointer_change, PendingOutput::PointerChange::Image);
  ASSERT_TRUE(out_.pointer_image);
  const auto shown = out_.pointer_image;
  EXPECT_EQ(shown->width, 4);
  EXPECT_EQ(shown->hotspot_x, 1);
  EXPECT_EQ(shown->hotspot_y, 2);
  EXPECT_FALSE(shown->scale_with_window);
  EXPECT_EQ(Bytes(shown->pixels.begin(), shown->pixels.begin() + 4), (Bytes{10, 20, 30, 255}));

  // Hidden, then moved: hidden at the new place; the image stays until a default shows again.
  out_ = {};
  GraphicsState::hide_pointer(out_);
  GraphicsState::move_pointer(7, 9, out_);
  EXPECT_EQ(out_.pointer_hidden, PendingOutput::Hidden);
  EXPECT_EQ(out_.pointer_change, PendingOutput::PointerChange::None);
  EXPECT_EQ(out_.pointer_position, (std::pair<std::uint16_t, std::uint16_t>{7, 9}));
  GraphicsState::show_default_pointer(out_);
  EXPECT_EQ(out_.pointer_hidden, PendingOutput::Shown);
  EXPECT_EQ(out_.pointer_change, PendingOutput::PointerChange::Default);
  EXPECT_FALSE(out_.pointer_image);

  state_.show_cached_pointer(5, out_);
  EXPECT_EQ(out_.pointer_image, shown);
  const Pointer second = solid_pointer(4, 4, 99);
  state_.store_pointer_image(5, second.shape(4, 4), out_);
  state_.show_cached_pointer(5, out_);
  EXPECT_EQ(out_.pointer_image->pixels[2], 99);
  EXPECT_TRUE(capture_->take().empty());

  out_ = {};
  state_.show_cached_pointer(6, out_);
  const Bytes short_mask(first.xor_mask.begin(), first.xor_mask.end() - 1);
  state_.store_pointer_image(7, PointerShape{4, 4, 0, 0, 32, short_mask, first.and_mask, true}, out_);
  state_.store_pointer_image(8, PointerShape{385, 4, 0, 0, 32, first.xor_mask, first.and_mask, true}, out_);
  EXPECT_EQ(out_.pointer_change, PendingOutput::PointerChange::None);
  const auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "cached pointer unknown index=6");
  EXPECT_TRUE(lines[1].starts_with("pointer image not decoded error=")) << lines[1];
  EXPECT_EQ(lines[2], "pointer image not decoded error=a pointer of 385x4 pixels");
}

TEST_F(GraphicsTest, TheCacheKeepsAtMost128Pointers) {
  const Pointer p = solid_pointer(2, 2, 1);
  for (std::uint16_t i = 0; i < 129; ++i) state_.store_pointer_image(static_cast<std::uint16_t>(i * 3), p.shape(2, 2), out_);
  EXPECT_EQ(state_.cached_pointers(), 128u);
  state_.store_pointer_image(3, p.shape(2, 2), out_);
  EXPECT_EQ(state_.cached_pointers(), 128u);
}

TEST_F(GraphicsTest, EightBitPointersTakeTheCurrentPalette) {
  std::vector<PaletteEntry> entries(256, PaletteEntry{});
  entries[2] = {200, 100, 50};
  state_.apply_palette(entries);
  Pointer p{Bytes{2, 2, 2, 2}, Bytes{0, 0, 0, 0}};
  state_.store_pointer_image(1, p.shape(2, 2, 8), out_);
  ASSERT_TRUE(out_.pointer_image);
  EXPECT_EQ(Bytes(out_.pointer_image->pixels.begin(), out_.pointer_image->pixels.begin() + 4), (Bytes{50, 100, 200, 255}));
}

}  // namespace graphics_test
