// Raw, CopyRect and Hextile rectangles, and pixel conversion of other wire formats.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raw_hextile_test {

using namespace rfb_test;
using rfb_protocol::ProtocolError;
using rfb_protocol::types::PixelFormat;

// Checks Raw, CopyRect and Hextile against pictures worked out by hand, then compares two ways of
// drawing the same stream. The first tests feed whole updates through Harness::feed, or single
// steps through Harness::step where the amount consumed matters. PixelFormats sends one pixel in
// various wire formats through Raw and Hextile. The last test runs decode_all twice for each
// stream, with a FramebufferSink directly and with a StagingSink around one, and requires equal
// steps, errors, pixels and damage. Expected colours are written as 0xAARRGGBB.
constexpr std::uint32_t kBlack = 0xFF000000u;

// Fills the whole 32 x 32 framebuffer with a pattern so that copies and tiles are visible.
Bytes pattern_update(std::uint16_t w, std::uint16_t h) {
  Builder b;
  b.update(1).rect(0, 0, w, h, 0);
  // Each pixel holds its own position, so (5, 2) is 0x0205. A copy taken from the wrong place
  // therefore shows.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) b.pixel((y << 8) | x);
  return b.bytes;
}

TEST(Hextile, SeventeenSquareHasFourTilesInOrder) {
  Harness h(32, 32);
  // Every tile names a new background; the fills show each tile's origin and size.
  Builder b;
  // Tiles are cut from the rectangle's corner and not from the framebuffer's grid. From (1, 2) a
  // 17 x 17 rectangle gives tiles of 16 x 16, 1 x 16, 16 x 1 and 1 x 1, sent row by row.
  b.update(1).rect(1, 2, 17, 17, 5);
  const std::uint32_t colours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  for (auto c : colours) b.u8(2).pixel(c);
  ASSERT_FALSE(h.feed(b.bytes).error);
  EXPECT_EQ(h.pixel(1, 2), colours[0]);
  EXPECT_EQ(h.pixel(16, 17), colours[0]);
  EXPECT_EQ(h.pixel(17, 2), colours[1]);
  EXPECT_EQ(h.pixel(17, 17), colours[1]);
  EXPECT_EQ(h.pixel(1, 18), colours[2]);
  EXPECT_EQ(h.pixel(16, 18), colours[2]);
  EXPECT_EQ(h.pixel(17, 18), colours[3]);
  EXPECT_EQ(h.pixel(18, 18), 0u) << "outside the rectangle";
}

TEST(Hextile, SubencodingZeroReusesTheRememberedColour) {
  Harness h(32, 16);
  ASSERT_FALSE(h.feed(pattern_update(32, 16)).error);
  // First tile without a background: opaque black. Second names red, third reuses it.
  Builder b;
  // A single tile byte for a rectangle of two tiles: the first is drawn while the decoder waits
  // for the second, and waiting is not an error.
  b.update(1).rect(0, 0, 32, 16, 5).u8(0);
  ASSERT_FALSE(h.feed(b.bytes).error);
  EXPECT_EQ(h.pixel(0, 0), kBlack);
  Harness g(48, 16);
  Builder c;
  // The third tile begins at x = 32. It names a green foreground and one subrectangle, position
  // 0x11 and size 0x00, which is 1 x 1 at (33, 1), and takes its background from the first tile.
  c.update(1).rect(0, 0, 48, 16, 5).u8(2).pixel(0xFFFF0000).u8(0).u8(4 | 8).pixel(0xFF00FF00).u8(1).u8(0x11).u8(0x00);
  ASSERT_FALSE(g.feed(c.bytes).error);
  EXPECT_EQ(g.pixel(20, 5), 0xFFFF0000u);
  EXPECT_EQ(g.pixel(33, 1), 0xFF00FF00u) << "foreground subrectangle at (1,1) of the third tile";
  EXPECT_EQ(g.pixel(32, 0), 0xFFFF0000u) << "background carried into the third tile";
}

TEST(Hextile, ColouredSubrectanglesAndRawTiles) {
  Harness h(16, 16);
  Builder b;
  b.update(2).rect(0, 0, 16, 16, 5).u8(2 | 8 | 16).pixel(0xFF111111).u8(2);
  b.pixel(0xFF222222).u8(0x00).u8(0xF0);  // (0,0) 16x1
  b.pixel(0xFF333333).u8(0xFF).u8(0x00);  // (15,15) 1x1
  // The tile is cut to the 2 x 1 rectangle, so the raw data is two pixels and not 256. Pixel (3,
  // 4), just left of it, has to keep the background of the first rectangle.
  b.rect(4, 4, 2, 1, 5).u8(1).pixel(0xFFAAAAAA).pixel(0xFFBBBBBB);
  ASSERT_FALSE(h.feed(b.bytes).error);
  EXPECT_EQ(h.pixel(15, 0), 0xFF222222u);
  EXPECT_EQ(h.pixel(15, 15), 0xFF333333u);
  EXPECT_EQ(h.pixel(3, 4), 0xFF111111u);
  EXPECT_EQ(h.pixel(4, 4), 0xFFAAAAAAu);
  EXPECT_EQ(h.pixel(5, 4), 0xFFBBBBBBu);
}

TEST(Hextile, BadTilesAreRefusedBeforeDrawing) {
  struct Case {
    const char* name;
    Bytes tile;
    ProtocolError error;
  } cases[] = {
      {"subencoding_32", {32}, malformed("Hextile")},
      {"subrect_past_tile_edge", Builder{}.u8(2 | 8).pixel(0xFFFFFFFF).u8(1).u8(0xF0).u8(0x10).bytes,
       malformed("Hextile subrectangle")},
  };
  for (const auto& c : cases) {
    Harness h(16, 16);
    Builder b;
    b.update(1).rect(0, 0, 16, 16, 5).raw(c.tile);
    auto run = h.feed(b.bytes);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(*run.error, c.error) << c.name;
    // The background stands ahead of the bad subrectangle on the wire, so a decoder that filled
    // the tile while still reading would leave white here.
    EXPECT_EQ(h.pixel(0, 0), 0u) << c.name << ": nothing of the tile drawn";
  }
}

TEST(Hextile, TileWaitsForAllItsBytes) {
  Harness h(16, 16);
  Builder b;
  b.update(1).rect(0, 0, 16, 16, 5).u8(2 | 8).pixel(0xFF123456).u8(2).u8(0x00).u8(0x00).u8(0x11).u8(0x00);
  // Three steps take the message type (1 byte), the rest of the update header (3) and the
  // rectangle header (12), which puts the tile at offset 16.
  ASSERT_TRUE(h.step(b.bytes));
  ASSERT_TRUE(h.step(std::span(b.bytes).subspan(1)));
  ASSERT_TRUE(h.step(std::span(b.bytes).subspan(4)));
  // The tile is 1 + 4 + 1 + 2 * 2 = 10 bytes long. With 7 offered, 3 are missing.
  auto s = h.step(std::span(b.bytes).subspan(16, 7));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, dec::DecodeStep{dec::DecodeStep::NeedMoreInput{3}}) << "the count byte is known; subrectangles missing";
  // Starts at offset 16 again, because a step that asks for more input has consumed nothing. With
  // the subencoding and background alone, the decoder can ask for no more than the count byte.
  s = h.step(std::span(b.bytes).subspan(16, 5));
  EXPECT_EQ(*s, dec::DecodeStep{dec::DecodeStep::NeedMoreInput{1}}) << "count byte missing";
  EXPECT_EQ(h.pixel(0, 0), 0u);
}

TEST(Raw, PartialPixelsWaitAndWholePixelsDraw) {
  Harness h(4, 1);
  Bytes stream = Builder{}.update(1).rect(0, 0, 3, 1, 0).pixel(0xFF010203).pixel(0xFF040506).pixel(0xFF070809).bytes;
  std::size_t pos = 0;
  // Skips the message type, update header and rectangle header, one step each, so pos is the first
  // pixel byte.
  for (int i = 0; i < 3; ++i) pos += h.step(std::span(stream).subspan(pos))->consumed();
  auto s = h.step(std::span(stream).subspan(pos, 6));
  ASSERT_TRUE(s);
  // Of the 6 bytes offered, one whole pixel is consumed and drawn. The other 2 are not kept by the
  // decoder and have to be offered again.
  EXPECT_EQ(*s, (dec::DecodeStep{dec::DecodeStep::Progress{4, 4}}));
  EXPECT_EQ(h.pixel(0, 0), 0xFF010203u);
  s = h.step(std::span(stream).subspan(pos + 4, 2));
  EXPECT_EQ(*s, dec::DecodeStep{dec::DecodeStep::NeedMoreInput{2}});
  EXPECT_EQ(h.pixel(1, 0), 0u);
}

TEST(CopyRect, OverlappingCopyMatchesCopyThroughTemporary) {
  // The moves go down and right, up and left, left within the same rows, and straight down. Each
  // needs a suitable copying order: in the first, (3, 2) is both a target and a source, and
  // writing it too early would spoil (6, 4).
  for (auto [sx, sy, dx, dy] : {std::array<int, 4>{0, 0, 3, 2}, {5, 4, 2, 1}, {2, 0, 0, 0}, {0, 3, 0, 5}}) {
    Harness h(16, 12);
    ASSERT_FALSE(h.feed(pattern_update(16, 12)).error);
    // The expected values have to be read before the copy, which overwrites part of its own
    // source.
    std::vector<std::uint32_t> before(16 * 12);
    for (std::uint32_t y = 0; y < 12; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) before[y * 16 + x] = h.pixel(x, y);
    Builder b;
    b.update(1).rect(dx, dy, 8, 6, 1).u16(sx).u16(sy);
    ASSERT_FALSE(h.feed(b.bytes).error);
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 8; ++x)
        ASSERT_EQ(h.pixel(dx + x, dy + y), before[(sy + y) * 16 + sx + x]) << sx << "," << sy << " -> " << dx << "," << dy;
  }
}

TEST(CopyRect, SourceOutsideIsRefused) {
  Harness h(16, 12);
  // Columns 10 to 17 are asked for in a framebuffer 16 wide. The target itself fits, so the error
  // can only concern the source.
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 8, 6, 1).u16(10).u16(0).bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, ProtocolError::RectangleOutsideFramebuffer{});
}

struct FormatCase {
  const char* name;
  PixelFormat format;
  Bytes wire;  // one pixel
  // Colours are stretched to 0..255 and the top byte is 0xFF whatever the wire held.
  std::uint32_t expected;
};

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormats, ConvertThroughRawAndHextile) {
  const auto& c = GetParam();
  for (std::int32_t encoding : {0, 5}) {
    Harness h(2, 1, c.format);
    Builder b;
    b.update(1).rect(1, 0, 1, 1, encoding);
    // For Hextile the pixel is sent as the background of a 1 x 1 tile, which tests the conversion
    // of a fill as well as that of a row.
    if (encoding == 5) b.u8(2);
    b.raw(c.wire);
    auto run = h.feed(b.bytes);
    ASSERT_FALSE(run.error) << to_string(*run.error);
    EXPECT_EQ(h.pixel(1, 0), c.expected) << "encoding " << encoding;
  }
}

PixelFormat format(std::uint8_t bpp, std::uint8_t depth, bool big, std::uint16_t rmax, std::uint16_t gmax,
                   std::uint16_t bmax, std::uint8_t rs, std::uint8_t gs, std::uint8_t bs) {
  return PixelFormat{bpp, depth, big, true, rmax, gmax, bmax, rs, gs, bs};
}

// Bytes are given in wire order: 00 F8 in little-endian rgb565 is 0xF800, full red. In
// rgb555_scaled, 10 42 is 0x4210, which is 16 in each channel, and 16 * 255 / 31 rounds down to
// 131, or 0x83.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelFormats,
    ::testing::Values(
        FormatCase{"native", format(32, 24, false, 255, 255, 255, 16, 8, 0), {0x30, 0x20, 0x10, 0x99}, 0xFF102030},
        FormatCase{"rgb565_red", format(16, 16, false, 31, 63, 31, 11, 5, 0), {0x00, 0xF8}, 0xFFFF0000},
        FormatCase{"rgb565_big_endian_green", format(16, 16, true, 31, 63, 31, 11, 5, 0), {0x07, 0xE0}, 0xFF00FF00},
        FormatCase{"bgr233", format(8, 8, false, 7, 7, 3, 0, 3, 6), {0xC0}, 0xFF0000FF},
        FormatCase{"rgb32_big_endian", format(32, 24, true, 255, 255, 255, 24, 16, 8), {0x10, 0x20, 0x30, 0x00},
                   0xFF102030},
        FormatCase{"rgb555_scaled", format(16, 15, false, 31, 31, 31, 10, 5, 0), {0x10, 0x42}, 0xFF838383},
        FormatCase{"bgr888_in_24_bits", format(24, 24, false, 255, 255, 255, 0, 8, 16), {0x10, 0x20, 0x30},
                   0xFF102030}),
    [](const auto& info) { return info.param.name; });

}  // namespace raw_hextile_test

namespace raw_hextile_test {

// The framebuffer sink without its in-place view: every pixel is staged and goes through
// write_pixels, the path the view must match.
class StagingSink final : public dec::DecodeSink {
 public:
  // Draws through an inner FramebufferSink on the same framebuffer, so the two runs differ only in
  // how pixels reach it. The framebuffer has to outlive this sink.
  explicit StagingSink(framebuffer::Framebuffer& fb) : inner_(fb) {}
  dec::SinkResult write_pixels(const framebuffer::Rect& r, std::span<const std::uint8_t> p, std::size_t s) override {
    return inner_.write_pixels(r, p, s);
  }
  dec::SinkResult fill(const framebuffer::Rect& r, std::uint32_t p) override { return inner_.fill(r, p); }
  dec::SinkResult copy(const framebuffer::Rect& r, std::uint32_t x, std::uint32_t y) override {
    return inner_.copy(r, x, y);
  }
  dec::SinkResult resize(std::uint16_t w, std::uint16_t h) override { return inner_.resize(w, h); }
  void set_cursor(std::optional<dec::CursorImage> c) override { inner_.set_cursor(std::move(c)); }
  void set_user_info(dec::UserInfo i) override { inner_.set_user_info(std::move(i)); }
  void apply_display_layout(dec::DisplayLayout l) override { inner_.apply_display_layout(std::move(l)); }
  void set_pointer_position(std::uint16_t x, std::uint16_t y) override { inner_.set_pointer_position(x, y); }
  void count_rectangle(std::int32_t e, std::uint16_t w, std::uint16_t h) override { inner_.count_rectangle(e, w, h); }
  // Damage and the modified flag are recorded by the wrapped sink, and decode_all reads them from
  // here.
  dec::FramebufferSink& inner() { return inner_; }

 private:
  dec::FramebufferSink inner_;
};

// Holds copies of all that the two runs are compared on, since the framebuffer and sinks end with
// decode_all.
struct Outcome {
  std::vector<dec::DecodeStep> steps;
  std::optional<ProtocolError> error;
  Bytes pixels;
  std::vector<framebuffer::Rect> damage;
  bool overflowed = false;
  bool modified = false;
};

// Decodes everything, with an output budget of `budget` bytes per step (0: unlimited).
Outcome decode_all(const PixelFormat& format, const Bytes& stream, std::uint64_t budget, bool in_place) {
  // Each call builds its own framebuffer, decoder and workspace, so neither run can affect the
  // other. The width of 40 must agree in all three.
  auto fb = std::move(*framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), 40, 36));
  auto decoder = std::move(*dec::Decoder::create(format, 40, 36, {}));
  dec::DecodeWorkspace workspace(40);
  dec::FramebufferSink direct(fb);
  StagingSink staged(fb);
  // Both sinks exist but only one gets the decoder's calls. The cast gives the two branches a
  // common type, and inner names the sink that collects the damage in either case.
  dec::DecodeSink& sink = in_place ? static_cast<dec::DecodeSink&>(direct) : staged;
  dec::FramebufferSink& inner = in_place ? direct : staged.inner();
  Outcome o;
  std::span<const std::uint8_t> rest(stream);
  bool small = budget != 0;
  // The bound ends the loop if the decoder should stop making progress, so the test fails instead
  // of hanging.
  for (int guard = 0; guard < 100000; ++guard) {
    // A unit larger than the small budget gets a full one for its next step.
    dec::DecodeBudget b;
    if (small) b.output_bytes = budget;
    auto step = decoder.next(rest, sink, workspace, b);
    // After BudgetExhausted the next step runs with the default budget, and the one after it is
    // small again. Repeating the small budget would run into the same refusal until the guard ends
    // the loop.
    small = budget != 0 && !(step && std::holds_alternative<dec::DecodeStep::BudgetExhausted>(step->value));
    if (!step) {
      o.error = step.error();
      break;
    }
    o.steps.push_back(*step);
    // The whole stream was on offer, so a request for more input marks its end. The step is
    // recorded first, and the runs must agree on it too.
    if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
    rest = rest.subspan(static_cast<std::size_t>(step->consumed()));
  }
  o.pixels.assign(fb.storage_as_slice().begin(), fb.storage_as_slice().end());
  o.damage.assign(inner.damage().rects().begin(), inner.damage().rects().end());
  o.overflowed = inner.damage().overflowed();
  o.modified = inner.modified();
  return o;
}

TEST(RawAndHextile, PixelsConvertedInPlaceEqualStagedOnes) {
  Builder raw;
  // Three shapes: full-width rows, a block away from the edges, and a single column that ends
  // exactly at the bottom row, 30 + 6 = 36.
  raw.update(3).rect(0, 0, 40, 3, 0);
  for (std::uint32_t i = 0; i < 120; ++i) raw.pixel(0x00123456u * i);  // a fourth byte that is not 255
  raw.rect(5, 7, 13, 9, 0);
  for (std::uint32_t i = 0; i < 13 * 9; ++i) raw.pixel(0x0ABCDEF1u ^ (i * 2654435761u));
  raw.rect(1, 30, 1, 6, 0);
  for (std::uint32_t i = 0; i < 6; ++i) raw.pixel(i);

  Builder hextile;
  hextile.update(1).rect(3, 1, 35, 33, 5);
  for (int tile = 0; tile < 9; ++tile) {
    // A 35 x 33 rectangle has three tiles across, 16, 16 and 3 wide, and three down, 16, 16 and 1
    // high. Tile 5 is 3 x 16 and tile 8 is 3 x 1.
    const std::uint32_t tw = tile % 3 == 2 ? 3 : 16, th = tile / 3 == 2 ? 1 : 16;
    // Raw and filled tiles alternate, so converted pixels and fills meet within one rectangle.
    if (tile % 2 == 0) {
      hextile.u8(1);
      for (std::uint32_t i = 0; i < tw * th; ++i) hextile.pixel(0x77000000u | (i * 40503u + tile));
    } else {
      hextile.u8(2 | 8).pixel(0x00FF00FFu).u8(1).u8(0x00).u8(0x00);
    }
  }

  Builder outside;
  // Columns 30 to 40 reach one past the last column of the framebuffer, 39.
  outside.update(1).rect(30, 0, 11, 1, 0);
  for (int i = 0; i < 11; ++i) outside.pixel(1);

  // Tight copy, palette and gradient rows on three streams, a fill, then a palette index that
  // is bad in the second row.
  auto deflated = [](std::uint32_t count, auto&& byte) {
    Bytes plain;
    for (std::uint32_t i = 0; i < count; ++i) plain.push_back(static_cast<std::uint8_t>(byte(i)));
    // A new Deflater each time, as the three compressed rectangles go to different streams and
    // each stream needs its own zlib header.
    return Deflater{}.chunk(plain);
  };
  const Bytes copy = deflated(6 * 4 * 3, [](std::uint32_t i) { return i * 37 + 5; });
  const Bytes indexes = deflated(5 * 3, [](std::uint32_t i) { return i % 3; });
  const Bytes gradient = deflated(4 * 3 * 3, [](std::uint32_t i) { return i * 11; });
  Builder tight;
  tight.update(5).rect(2, 3, 6, 4, 7).u8(0x00).compact(static_cast<std::uint32_t>(copy.size())).raw(copy);
  // Control 0x50 means stream 1 with a filter byte, and 0x60 below is the same for stream 2. The
  // palette has three colours, sent as 2, and its 15 indexes are enough to be compressed.
  tight.rect(20, 1, 5, 3, 7).u8(0x50).u8(1).u8(2).tpixel(0xFF102030).tpixel(0xFF405060).tpixel(0xFF708090);
  tight.compact(static_cast<std::uint32_t>(indexes.size())).raw(indexes);
  tight.rect(9, 20, 4, 3, 7).u8(0x60).u8(2).compact(static_cast<std::uint32_t>(gradient.size())).raw(gradient);
  tight.rect(30, 30, 7, 5, 7).u8(0x80).tpixel(0xFF00AA55);
  tight.rect(1, 10, 3, 2, 7).u8(0x40).u8(1).u8(2).tpixel(0xFF010101).tpixel(0xFF020202).tpixel(0xFF030303);
  // Six bytes are below Tight's limit of 12 and go uncompressed. The first row is valid, and the 7
  // in the second lies outside the palette of three.
  tight.raw({0, 1, 2, 2, 7, 0});

  const struct {
    const char* what;
    PixelFormat format;
    Bytes stream;
    std::optional<ProtocolError> error;
  } cases[] = {
      {"raw rows", native_format(), raw.bytes, std::nullopt},
      {"hextile raw and filled tiles", native_format(), hextile.bytes, std::nullopt},
      {"a rectangle past the right edge", native_format(), outside.bytes,
       ProtocolError::EncodedRectangleOutside{1, 1, 30, 0, 11, 1, 0, 40, 36}},
      {"tight rows and a bad palette index", native_format(), tight.bytes, malformed("Tight palette index")},
      {"depth 32, no view", PixelFormat{32, 32, false, true, 255, 255, 255, 16, 8, 0}, raw.bytes, std::nullopt},
      {"depth 32 hextile, filled tiles lent", PixelFormat{32, 32, false, true, 255, 255, 255, 16, 8, 0},
       hextile.bytes, std::nullopt},
  };
  for (const auto& c : cases) {
    // Zero leaves the default budget, 28 bytes is seven output pixels and 4 is one. Both small
    // budgets are below the 160 bytes of a full row, so stopping and resuming is compared as well.
    for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{28}, std::uint64_t{4}}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", output budget " << budget);
      const Outcome a = decode_all(c.format, c.stream, budget, true);
      const Outcome b = decode_all(c.format, c.stream, budget, false);
      // Equal steps mean that both paths consume and produce the same amounts at the same points,
      // which a comparison of the final picture would not show.
      EXPECT_EQ(a.steps, b.steps);
      EXPECT_EQ(a.error, c.error);
      EXPECT_EQ(b.error, c.error);
      // Compared after errors as well: whatever was drawn before the bad index or the outside
      // rectangle must be the same on both paths.
      EXPECT_EQ(a.pixels, b.pixels);
      EXPECT_EQ(a.damage, b.damage);
      EXPECT_EQ(a.overflowed, b.overflowed);
      EXPECT_EQ(a.modified, b.modified);
    }
  }
}

}  // namespace raw_hextile_test
