// Cursor, user-info and display-info rectangles.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pseudo_test {

using namespace rfb_test;
using rfb_protocol::ProtocolError;

// Builds cursor, user-info and display-info rectangles by hand, feeds them to a Harness and checks
// what arrives at its sink, or which error stops the stream. The apple_cursor and display_1105
// helpers write the longer rectangles, while the remaining ones are written inline. Some tests
// feed one Harness several updates, because the cursor cache and the framebuffer size last from
// one update to the next. The data made here is a plane of four-byte pixels followed by a plane of
// one alpha byte per pixel, deflated together, so a w x h image inflates to 5 * w * h bytes.
Bytes apple_cursor_data(std::uint16_t w, std::uint16_t h, std::uint8_t seed) {
  Bytes plain;
  for (int i = 0; i < w * h; ++i) plain.insert(plain.end(), {static_cast<std::uint8_t>(seed + i), 0x20, 0x30, 0xEE});
  for (int i = 0; i < w * h; ++i) plain.push_back(static_cast<std::uint8_t>(0x80 + i));
  return deflate_once(plain);
}

// The rectangle's position (3, 4) is the hotspot. Ids up to 999 are standard cursors and end after
// the id. A higher id with a zero size also ends there, and asks for an image sent earlier under
// that id.
Builder& apple_cursor(Builder& b, std::uint32_t id, std::uint16_t w, std::uint16_t h, std::uint8_t seed = 0x10) {
  b.rect(3, 4, w, h, 1104).u32(id);
  if (id > 999 && w && h) {
    Bytes z = apple_cursor_data(w, h, seed);
    b.u32(static_cast<std::uint32_t>(z.size())).raw(z);
  }
  return b;
}

TEST(RichCursor, MaskSelectsVisiblePixels) {
  Harness h(8, 8);
  Builder b;
  // A mask row is padded to a whole byte and read from the top bit down, so 0x80 shows the left
  // pixel of row 0 and 0x40 the right pixel of row 1.
  b.update(1).rect(1, 0, 2, 2, -239).pixel(0xFF111111).pixel(0xFF222222).pixel(0xFF333333).pixel(0xFF444444);
  b.u8(0x80).u8(0x40);
  auto run = h.feed(b.bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  // The update header, the rectangle header, then 4 * 4 bytes of pixels and 2 of mask.
  EXPECT_EQ(run.consumed, 4u + 12u + 18u);
  // The outer optional tells whether the sink was given a cursor at all, and the inner one whether
  // that cursor has an image.
  ASSERT_TRUE(h.sink().cursor && *h.sink().cursor);
  const auto& cursor = **h.sink().cursor;
  EXPECT_EQ(cursor.width, 2);
  EXPECT_EQ(cursor.hotspot_x, 1);
  EXPECT_FALSE(cursor.apple);
  // Masked pixels come out as four zero bytes, so their colour is dropped along with their alpha.
  const Bytes expected = {0x11, 0x11, 0x11, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x44, 0x44, 0xFF};
  EXPECT_EQ(cursor.pixels, expected);
}

TEST(RichCursor, EmptyLeavesCursorAndOversizeIsRefused) {
  Harness h(8, 8);
  ASSERT_FALSE(h.feed(Builder{}.update(1).rect(0, 0, 0, 0, -239).bytes).error);
  // A 0 x 0 cursor is valid, yet the sink hears nothing and the cursor in use stays.
  EXPECT_FALSE(h.sink().cursor.has_value());
  // No pixel bytes follow the header, so the refusal has to come from the size alone.
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 1025, 1, -239).bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, limit("RichCursor dimension"));
}

TEST(AppleCursor, ImageStandardIdsAndCache) {
  Harness h(8, 8);
  Builder b;
  b.update(1);
  apple_cursor(b, 2000, 2, 1);
  ASSERT_FALSE(h.feed(b.bytes).error);
  ASSERT_TRUE(h.sink().cursor && *h.sink().cursor);
  auto image = **h.sink().cursor;
  EXPECT_TRUE(image.apple);
  EXPECT_EQ(image.hotspot_y, 4);
  // Pixel 0: red 0x10, green 0x20, blue 0x30, alpha from the alpha plane.
  EXPECT_EQ(image.pixels, (Bytes{0x30, 0x20, 0x10, 0x80, 0x30, 0x20, 0x11, 0x81}));

  // The order matters: id 5 first replaces the image with a standard cursor, so id 2000 can show
  // it again only from the cache. Id 3000 was not sent before, and the sink gets a cursor without
  // an image.
  struct Step {
    std::uint32_t id;
    bool shows_image;
  } steps[] = {{5, false}, {2000, true}, {3000, false}};
  for (auto s : steps) {
    Builder again;
    again.update(1);
    apple_cursor(again, s.id, 0, 0);
    ASSERT_FALSE(h.feed(again.bytes).error);
    ASSERT_TRUE(h.sink().cursor.has_value()) << s.id;
    EXPECT_EQ(h.sink().cursor->has_value(), s.shows_image) << s.id;
    if (s.shows_image) {
      EXPECT_EQ(**h.sink().cursor, image);
    }
  }
}

TEST(AppleCursor, CacheKeepsSixtyFourImages) {
  Harness h(8, 8);
  Builder b;
  b.update(65);
  // The 65th image pushes out the first, id 1000, and leaves 1001 to 1064.
  for (std::uint32_t i = 0; i < 65; ++i) apple_cursor(b, 1000 + i, 1, 1, static_cast<std::uint8_t>(i));
  ASSERT_FALSE(h.feed(b.bytes).error);
  EXPECT_EQ(h.workspace().find_apple_cursor(1000), nullptr);
  EXPECT_NE(h.workspace().find_apple_cursor(1001), nullptr);
  EXPECT_NE(h.workspace().find_apple_cursor(1064), nullptr);
}

// A host churning large cursors under new ids: the cache's pixels stay within their bound,
// the newest images are still found by id, and one larger than the bound is shown, not kept.
TEST(AppleCursor, CachePixelsStayWithinTheirBound) {
  dec::DecoderLimits limits;
  // Room for exactly three 64 x 64 images of 16384 bytes each, 49152 in all. The byte bound is
  // therefore reached long before the count of 64.
  limits.max_apple_cursor_cache_bytes = 3 * 64 * 64 * 4;
  Harness h(8, 8, native_format(), limits);
  auto held = [&] {
    std::uint64_t bytes = 0;
    for (const auto& e : h.workspace().apple_cursors) bytes += e.pixels.size();
    return bytes;
  };
  // One update per image lets held() check the bound after each insertion and not just at the end.
  for (std::uint32_t i = 0; i < 10; ++i) {
    Builder b;
    b.update(1);
    apple_cursor(b, 5000 + i, 64, 64, static_cast<std::uint8_t>(i));
    ASSERT_FALSE(h.feed(b.bytes).error) << i;
    EXPECT_LE(held(), limits.max_apple_cursor_cache_bytes) << i;
  }
  EXPECT_EQ(h.workspace().apple_cursors.size(), 3u);
  // Of ids 5000 to 5009 the last three remain, so 5006 is the newest one evicted.
  EXPECT_EQ(h.workspace().find_apple_cursor(5006), nullptr);
  for (std::uint32_t id : {5007u, 5008u, 5009u}) EXPECT_NE(h.workspace().find_apple_cursor(id), nullptr) << id;

  // The same id again with an image too large for the cache: shown, and the old image dropped.
  Builder big;
  big.update(1);
  // 128 * 128 * 4 = 65536 bytes exceed the whole bound. The old 5008 has to go too, or a later
  // reference to that id would bring back an outdated picture, while 5009 is left alone.
  apple_cursor(big, 5008, 128, 128);
  ASSERT_FALSE(h.feed(big.bytes).error);
  ASSERT_TRUE(h.sink().cursor && *h.sink().cursor);
  EXPECT_EQ((**h.sink().cursor).width, 128);
  EXPECT_EQ(h.workspace().find_apple_cursor(5008), nullptr);
  EXPECT_NE(h.workspace().find_apple_cursor(5009), nullptr);
}

TEST(AppleCursor, Errors) {
  dec::DecoderLimits limits;
  limits.max_cursor_dimension = 64;
  struct Case {
    const char* name;
    Bytes data;
    ProtocolError error;
  } cases[] = {
      // The size comes from the wire; it is held to the cursor limit before anything is reserved.
      {"image_wider_than_limit", Builder{}.rect(0, 0, 65, 1, 1104).u32(1000).bytes, limit("Apple cursor image")},
      {"image_taller_than_limit", Builder{}.rect(0, 0, 1, 60000, 1104).u32(1000).bytes, limit("Apple cursor image")},
      {"payload_limit", Builder{}.rect(0, 0, 2, 2, 1104).u32(1000).u32(67108865).bytes, limit("Apple cursor payload")},
      {"short_image", Builder{}.rect(0, 0, 2, 2, 1104).u32(1000).u32(deflate_once(Bytes(19, 1)).size()).raw(deflate_once(Bytes(19, 1))).bytes,
       malformed("Apple cursor image size")},
      {"not_zlib", Builder{}.rect(0, 0, 2, 2, 1104).u32(1000).u32(3).raw({1, 2, 3}).bytes,
       malformed("Apple cursor deflate stream")},
  };
  for (const auto& c : cases) {
    Harness h(8, 8, native_format(), limits);
    auto run = h.feed(Builder{}.update(1).raw(c.data).bytes);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(*run.error, c.error) << c.name;
  }
  // A standard cursor may carry any size: it has no image.
  Harness h(8, 8, native_format(), limits);
  // Id 7 is accepted at 500 x 500 although the limit is 64, since the limit applies to images.
  EXPECT_FALSE(h.feed(Builder{}.update(1).rect(0, 0, 500, 500, 1104).u32(7).bytes).error);
}

TEST(UserInfo, NameAndIconWithAlpha) {
  rfb_protocol::types::PixelFormat depth32;
  depth32.depth = 32;
  struct Case {
    const char* name;
    rfb_protocol::types::PixelFormat format;
    std::uint8_t alpha;
  } cases[] = {{"alpha_from_unused_byte", native_format(), 0x7F}, {"depth_32_is_opaque", depth32, 0xFF}};
  for (const auto& c : cases) {
    for (std::uint32_t icon_format : {0u, 6u}) {
      Harness h(8, 8, c.format);
      Bytes pixels = {0x01, 0x02, 0x03, 0x7F, 0x04, 0x05, 0x06, 0x7F};
      // Format 0 sends the icon's pixels as they are and format 6 sends them deflated. Both must
      // give the same icon.
      Bytes data = icon_format == 6 ? deflate_once(pixels) : pixels;
      Builder b;
      b.update(1).rect(0, 0, 2, 1, 1102).u16(4).raw({'a', 0xFF, 'b', 'c'}).u32(data.size()).u32(icon_format).raw(data);
      auto run = h.feed(b.bytes);
      ASSERT_FALSE(run.error) << c.name << ": " << to_string(*run.error);
      ASSERT_TRUE(h.sink().user_info);
      // The invalid UTF-8 byte 0xFF becomes U+FFFD, which is EF BF BD. The literal is split
      // because b and c are hex digits and would otherwise be read as part of the last escape.
      EXPECT_EQ(h.sink().user_info->name, "a\xEF\xBF\xBD" "bc");
      ASSERT_TRUE(h.sink().user_info->icon) << c.name;
      EXPECT_EQ(h.sink().user_info->icon->pixels, (Bytes{1, 2, 3, c.alpha, 4, 5, 6, c.alpha})) << c.name;
    }
  }
}

TEST(UserInfo, VariantsWithoutIcon) {
  struct Case {
    const char* name;
    Bytes data;
    std::string user;
  } cases[] = {
      {"no_icon_size", Builder{}.rect(0, 0, 0, 0, 1102).u16(2).raw({'h', 'i'}).bytes, "hi"},
      {"empty", Builder{}.rect(0, 0, 0, 0, 1102).u16(0).bytes, ""},
      {"unknown_icon_format_skipped", Builder{}.rect(0, 0, 1, 1, 1102).u16(1).raw({'x'}).u32(3).u32(9).raw({1, 2, 3}).bytes, "x"},
      {"zero_icon_length", Builder{}.rect(0, 0, 1, 1, 1102).u16(0).u32(0).u32(6).bytes, ""},
  };
  for (const auto& c : cases) {
    Harness h(8, 8);
    // The trailing 2 is a Bell, a server message of one byte. It comes out as the second item only
    // if the rectangle took exactly its own bytes.
    auto run = h.feed(Builder{}.update(1).raw(c.data).u8(2).bytes);
    ASSERT_FALSE(run.error) << c.name << ": " << to_string(*run.error);
    EXPECT_EQ(run.items.size(), 2u) << c.name << ": the rest of the stream follows";
    ASSERT_TRUE(h.sink().user_info) << c.name;
    EXPECT_EQ(h.sink().user_info->name, c.user);
    EXPECT_FALSE(h.sink().user_info->icon);
  }
  Harness h(8, 8);
  auto run = h.feed(Builder{}.update(1).rect(0, 0, 1, 1, 1102).u16(1025).bytes);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, limit("Apple UserInfo name"));
  run = Harness(8, 8).feed(Builder{}.update(1).rect(0, 0, 1025, 1, 1102).bytes);
  EXPECT_EQ(*run.error, limit("Apple UserInfo icon dimension"));
}

Builder display_1105(std::uint16_t tw, std::uint16_t th, std::int16_t left, std::int16_t right) {
  Builder b;
  // The length counts what follows it: 20 bytes of fixed fields and 56 for one display. Changing a
  // field below means changing this sum.
  b.rect(0, 0, 0, 0, 1105).u16(20 + 56).u16(0).u16(3000).u16(2000).u16(tw).u16(th).u32(0xFFFFFFFF).raw({0, 0, 0, 1});
  // The display's bounds go out as top, left, bottom, right, which is why 10 and 810 alternate
  // with the arguments.
  b.u16(1).raw(Bytes(16, 0)).u32(42).u16(10).u16(static_cast<std::uint16_t>(left)).u16(810).u16(static_cast<std::uint16_t>(right));
  b.raw(Bytes(11, 0)).u8(1).raw(Bytes(16, 0));
  return b;
}

TEST(DisplayInfo, SecondFormResizesOnlyWhenTheSizeChanges) {
  Harness h(8, 8);
  const auto generation = h.framebuffer().generation();
  ASSERT_FALSE(h.feed(Builder{}.update(1).raw(display_1105(8, 8, 100, 900).bytes).bytes).error);
  EXPECT_EQ(h.framebuffer().generation(), generation);
  ASSERT_TRUE(h.sink().layout);
  const auto& layout = *h.sink().layout;
  EXPECT_FALSE(layout.current_display);
  EXPECT_TRUE(layout.obscured);
  EXPECT_EQ(layout.desktop_width, 3000);
  ASSERT_EQ(layout.displays.size(), 1u);
  // Width and height come from the bounds: 900 - 100 = 800 and 810 - 10 = 800.
  EXPECT_EQ(layout.displays[0], (rfb_protocol::types::RemoteDisplay{42, 100, 10, 800, 800, true}));

  // Pixel (15, 3) lies outside the old 8 x 8 framebuffer, so the resize has to take effect before
  // the next rectangle of the same update is checked.
  auto run = h.feed(Builder{}.update(2).raw(display_1105(16, 4, 0, 10).bytes).rect(15, 3, 1, 1, 0).pixel(0xFF010203).bytes);
  ASSERT_FALSE(run.error) << to_string(*run.error);
  EXPECT_EQ(h.framebuffer().width(), 16u);
  EXPECT_EQ(h.decoder().height(), 4u);
  EXPECT_EQ(h.pixel(15, 3), 0xFF010203u);
}

TEST(DisplayInfo, FirstFormFindsTheCurrentDisplay) {
  Harness h(8, 8);
  Builder b;
  b.update(1).rect(0, 0, 8, 8, 1101).u16(1920).u16(1080).raw({0, 0, 0, 0}).u16(2);
  // Each display takes 28 bytes. Display 9 has the 1920 x 1080 given in the header and is the one
  // expected as current.
  b.u32(7).u16(1280).u16(800).raw(Bytes(20, 0));
  b.u32(9).u16(1920).u16(1080).raw(Bytes(20, 0));
  ASSERT_FALSE(h.feed(b.bytes).error);
  ASSERT_TRUE(h.sink().layout);
  EXPECT_EQ(h.sink().layout->current_display, 9u);
  EXPECT_EQ(h.sink().layout->displays.size(), 2u);
  EXPECT_FALSE(h.sink().layout->obscured);
}

TEST(DisplayInfo, Errors) {
  dec::DecoderLimits limits;
  limits.max_displays = 2;
  Builder bad_length;
  // One less than the 20 fixed bytes. All 20 are supplied, so the error is about the length and
  // not about missing input.
  bad_length.rect(0, 0, 0, 0, 1105).u16(19).raw(Bytes(20, 0));
  Builder too_many;
  too_many.rect(0, 0, 4, 4, 1101).raw(Bytes(8, 0)).u16(3);
  struct Case {
    const char* name;
    Bytes data;
    ProtocolError error;
  } cases[] = {
      {"left_right_swapped", display_1105(8, 8, 100, 50).bytes, malformed("Apple display bounds")},
      {"length_below_header", bad_length.bytes, malformed("Apple DisplayInfo2 length")},
      {"display_count", too_many.bytes, limit("Apple display count")},
  };
  for (const auto& c : cases) {
    Harness h(8, 8, native_format(), limits);
    auto run = h.feed(Builder{}.update(1).raw(c.data).bytes);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(*run.error, c.error) << c.name;
    // A refused rectangle must not hand a partly read layout to the sink.
    EXPECT_FALSE(h.sink().layout) << c.name;
  }
}

}  // namespace pseudo_test
