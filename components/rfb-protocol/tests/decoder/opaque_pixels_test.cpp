// Every encoding, in every pixel format, leaves the fourth byte of what it draws at 0xFF whatever
// the host put in its padding: the picture is drawn from the framebuffer as it stands, so that
// byte reaches the window as alpha.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.hpp"

namespace opaque_pixels_test {

using namespace rfb_test;
using rfb_protocol::types::PixelFormat;

// Crosses a table of wire formats with a table of update builders and checks the alpha byte of the
// decoded picture. cases() pairs each Format with the Encodings whose applies accepts it. The test
// then calls the encoding's update, which writes colours through pixel, cpixel or tpixel, and
// feeds the bytes to a fresh Harness, once whole and once in single bytes. The row counts inside
// each builder must add up to kHeight, since a pixel left undrawn keeps a zero fourth byte and
// fails. A width of 24 gives Hextile one full tile and one partial tile, and lets one-bit rows end
// on a byte boundary.
constexpr std::uint16_t kWidth = 24;
constexpr std::uint16_t kHeight = 16;

struct Rgb {
  std::uint8_t r, g, b;
};

// The casts wrap each channel modulo 256, so neighbouring indexes give unlike colours: colour(1)
// is {48, 94, 253} and colour(2) is {85, 185, 50}.
Rgb colour(std::uint32_t i) {
  return {static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(i * 91 + 3),
          static_cast<std::uint8_t>(i * 53 + 200)};
}

// A host's pixel format, and how its pixels, ZRLE's CPIXELs and Tight's TPIXELs look on the wire;
// `padding` fills the bits no colour uses.
struct Format {
  const char* name;
  PixelFormat format;
  std::uint8_t padding;

  // Scales each channel from 0..255 to its maximum, rounding down, and shifts it into place. For
  // colour(1) in rgb565 the channels become 5, 23 and 30, and the value is 5 << 11 | 23 << 5 | 30
  // = 0x2AFE.
  std::uint32_t value(Rgb c) const {
    const auto& f = format;
    auto scaled = [](std::uint8_t v, std::uint16_t max) { return std::uint32_t{v} * max / 255; };
    std::uint32_t v = scaled(c.r, f.red_max) << f.red_shift | scaled(c.g, f.green_max) << f.green_shift |
                      scaled(c.b, f.blue_max) << f.blue_shift;
    // The top byte is free for padding only because no 32-bit entry of kFormats shifts a colour
    // above bit 23. A format with a shift of 24 would have its colour mixed with the padding.
    if (f.bits_per_pixel == 32) v |= std::uint32_t{padding} << 24;
    return v;
  }
  void pixel(Builder& b, Rgb c) const {
    const std::uint32_t v = value(c);
    const int bytes = format.bits_per_pixel / 8;
    for (int i = 0; i < bytes; ++i) {
      // Picks the byte to send at step i: 0x2AFE goes out as FE 2A in little-endian order and as
      // 2A FE in big-endian order.
      const int shift = format.big_endian ? 8 * (bytes - 1 - i) : 8 * i;
      b.u8(static_cast<std::uint8_t>(v >> shift));
    }
  }
  // ZRLE drops the unused byte of a 32-bit pixel when the depth is 24 or less. The depth 32 entry
  // therefore keeps four bytes per CPIXEL, padding included.
  bool compact() const { return format.bits_per_pixel == 32 && format.depth <= 24; }
  void cpixel(Builder& b, Rgb c) const {
    if (!compact()) return pixel(b, c);
    const std::uint32_t v = value(c);
    // Both branches leave out bits 24 to 31, which is right while the colours lie in the low three
    // bytes. The byte order still follows the format.
    if (format.big_endian)
      b.u8(static_cast<std::uint8_t>(v >> 16)).u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
    else
      b.u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v >> 16));
  }
  // Tight sends such pixels as three bytes in red, green, blue order whatever the shifts and byte
  // order are, so tpixel bypasses value() for them.
  bool tight_rgb() const {
    return format.depth == 24 && format.red_max == 255 && format.green_max == 255 && format.blue_max == 255;
  }
  void tpixel(Builder& b, Rgb c) const {
    if (tight_rgb())
      b.u8(c.r).u8(c.g).u8(c.b);
    else
      pixel(b, c);
  }
};

PixelFormat format(std::uint8_t bpp, std::uint8_t depth, bool big, std::uint16_t rmax, std::uint16_t gmax,
                   std::uint16_t bmax, std::uint8_t rs, std::uint8_t gs, std::uint8_t bs) {
  return PixelFormat{bpp, depth, big, true, rmax, gmax, bmax, rs, gs, bs};
}

// The 32-bit entries vary padding, depth, byte order and channel order one or two at a time around
// the native layout. The 16-bit and 8-bit entries have no fourth byte on the wire, so value()
// ignores their padding.
const Format kFormats[] = {
    {"native_padding_00", format(32, 24, false, 255, 255, 255, 16, 8, 0), 0x00},
    {"native_padding_a5", format(32, 24, false, 255, 255, 255, 16, 8, 0), 0xA5},
    {"depth_32_padding_00", format(32, 32, false, 255, 255, 255, 16, 8, 0), 0x00},
    {"big_endian_padding_00", format(32, 24, true, 255, 255, 255, 16, 8, 0), 0x00},
    {"bgr_padding_7f", format(32, 24, false, 255, 255, 255, 0, 8, 16), 0x7F},
    {"rgb565", format(16, 16, false, 31, 63, 31, 11, 5, 0), 0x00},
    {"rgb555_big_endian", format(16, 15, true, 31, 31, 31, 10, 5, 0), 0x00},
    {"bgr233", format(8, 8, false, 7, 7, 3, 0, 3, 6), 0x00},
};

// Each case draws the whole framebuffer in one update, so every pixel it holds came from the
// encoding (a framebuffer starts zeroed here, fourth byte 0).
struct Encoding {
  const char* name;
  std::function<Bytes(const Format&)> update;
  // Entries of kEncodings that give no third member keep this default and run in all the formats.
  bool (*applies)(const Format&) = [](const Format&) { return true; };
};

Builder& raw_rect(Builder& b, const Format& f, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
  b.rect(x, y, w, h, 0);
  // Colours restart at colour(0) for each rectangle, and i runs row by row with no gap between
  // rows.
  for (std::uint32_t i = 0; i < std::uint32_t{w} * h; ++i) f.pixel(b, colour(i));
  return b;
}

Bytes deflated(Deflater& d, const Builder& expanded) { return d.chunk(expanded.bytes); }

Builder& compressed_rect(Builder& b, Deflater& d, std::uint16_t y, std::uint16_t h, std::int32_t encoding,
                         const Builder& expanded) {
  // The data has to be deflated before the header can be finished, because its compressed size
  // goes out as a 32-bit count ahead of it. Zlib, ZRLE and the packed rows all use this layout
  // here.
  const Bytes chunk = deflated(d, expanded);
  return b.rect(0, y, kWidth, h, encoding).u32(static_cast<std::uint32_t>(chunk.size())).raw(chunk);
}

// A Tight rectangle of full width with zlib data on stream 0 (or plain when it is short).
Builder& tight_rect(Builder& b, Deflater& d, std::uint16_t y, std::uint16_t h, std::uint8_t control,
                    const Builder& header, const Builder& data) {
  b.rect(0, y, kWidth, h, 7).u8(control).raw(header.bytes);
  // Tight sends fewer than 12 bytes uncompressed and without a length, and the decoder works that
  // out from the rectangle's size. A length written here would be read as pixel data. Longer data
  // gets Tight's compact length of one to three bytes.
  if (data.bytes.size() < 12) return b.raw(data.bytes);
  const Bytes chunk = deflated(d, data);
  return b.compact(static_cast<std::uint32_t>(chunk.size())).raw(chunk);
}

// One Apple packed-row rectangle over the whole framebuffer, `row_bytes` a row, byte i = byte(i).
Bytes packed_update(std::int32_t encoding, int (*byte)(int), int row_bytes) {
  // The byte pattern only has to vary, since the test looks at alpha alone. Values are cut to
  // eight bits: the 15-bit pattern gives 0x82 for i = 2 and 0x03 for i = 3.
  Deflater d;
  Builder rows;
  for (int i = 0; i < kHeight * row_bytes; ++i) rows.u8(static_cast<std::uint8_t>(byte(i)));
  Builder b;
  b.update(1);
  return compressed_rect(b, d, 0, kHeight, encoding, rows).bytes;
}

const Encoding kEncodings[] = {
    {"raw",
     [](const Format& f) {
       Builder b;
       b.update(1);
       return raw_rect(b, f, 0, 0, kWidth, kHeight).bytes;
     }},
    {"copy_rect",
     [](const Format& f) {
       Builder b;
       b.update(2);
       raw_rect(b, f, 0, 0, kWidth / 2, kHeight);
       // Copies the left 12 columns from (0, 0) to column 12. The raw rectangle has to come first
       // in the update, or the copy would read zeroed pixels.
       return b.rect(kWidth / 2, 0, kWidth / 2, kHeight, 1).u16(0).u16(0).bytes;
     }},
    {"hextile",
     [](const Format& f) {
       Builder b;
       b.update(1).rect(0, 0, kWidth, kHeight, 5);
       // A raw tile, then one with a background, a foreground and coloured subrectangles.
       b.u8(1);
       for (std::uint32_t i = 0; i < 16u * 16u; ++i) f.pixel(b, colour(i));
       // Starts the second tile, 8 x 16. The bits announce a background, subrectangles and a
       // colour for each of them, so colour(2) and colour(3) stand in front of their position and
       // size bytes.
       b.u8(2 | 8 | 16);
       f.pixel(b, colour(1));
       b.u8(2);
       f.pixel(b, colour(2));
       // Position (0, 0) and size 4 x 4, as the size nibbles hold the width and height less one.
       // The second subrectangle, 0x44 0x12, is 2 x 3 at (4, 4).
       b.u8(0x00).u8(0x33);
       f.pixel(b, colour(3));
       b.u8(0x44).u8(0x12);
       return b.bytes;
     }},
    {"zlib",
     [](const Format& f) {
       Deflater d;
       Builder pixels;
       for (std::uint32_t i = 0; i < std::uint32_t{kWidth} * kHeight; ++i) f.pixel(pixels, colour(i));
       Builder b;
       b.update(1);
       return compressed_rect(b, d, 0, kHeight, 6, pixels).bytes;
     }},
    {"zrle",
     [](const Format& f) {
       Deflater d;
       Builder b;
       // Four bands of four rows, one for each kind of tile: raw, solid, palette and run-length.
       // They share one Deflater because ZRLE's zlib stream continues from rectangle to rectangle.
       b.update(4);
       Builder raw;
       raw.u8(0);
       for (std::uint32_t i = 0; i < kWidth * 4u; ++i) f.cpixel(raw, colour(i));
       compressed_rect(b, d, 0, 4, 16, raw);
       Builder solid;
       f.cpixel(solid.u8(1), colour(4));
       compressed_rect(b, d, 4, 4, 16, solid);
       Builder palette;
       palette.u8(2);
       f.cpixel(palette, colour(5));
       f.cpixel(palette, colour(6));
       // Two colours take one bit per pixel, so a row of 24 pixels is three bytes.
       for (int row = 0; row < 4; ++row) palette.u8(0xA5).u8(0x5A).u8(0xF0);
       compressed_rect(b, d, 8, 4, 16, palette);
       Builder rle;
       f.cpixel(rle.u8(128), colour(7));
       // A run length is sent less one: 47 stands for 48 pixels, which is two rows, and two runs
       // fill the band.
       rle.u8(kWidth * 2 - 1);
       f.cpixel(rle, colour(8));
       rle.u8(kWidth * 2 - 1);
       return compressed_rect(b, d, 12, 4, 16, rle).bytes;
     }},
    {"tight",
     [](const Format& f) {
       Deflater d;
       Builder b;
       // Bands of 3, 3, 3, 3 and 4 rows: fill, copy, two-colour palette, four-colour palette and
       // JPEG. The compressed bands all use stream 0 and so the same Deflater.
       b.update(5);
       Builder fill;
       f.tpixel(fill, colour(9));
       b.rect(0, 0, kWidth, 3, 7).u8(0x80).raw(fill.bytes);
       Builder copy;
       for (std::uint32_t i = 0; i < kWidth * 3u; ++i) f.tpixel(copy, colour(i));
       tight_rect(b, d, 3, 3, 0x00, {}, copy);
       Builder two;
       // The first byte selects the palette filter and the second is the number of colours less
       // one.
       two.u8(1).u8(1);
       f.tpixel(two, colour(10));
       f.tpixel(two, colour(11));
       Builder bits;
       // Nine bytes in all, below the limit of 12, so this band takes the uncompressed path of
       // tight_rect.
       for (int row = 0; row < 3; ++row) bits.u8(0xC3).u8(0x3C).u8(0x81);
       tight_rect(b, d, 6, 3, 0x40, two, bits);
       Builder many;
       many.u8(1).u8(3);
       for (std::uint32_t i = 12; i < 16; ++i) f.tpixel(many, colour(i));
       Builder indexes;
       // With more than two colours each pixel is a whole index byte, and i % 4 stays inside the
       // palette.
       for (std::uint32_t i = 0; i < kWidth * 3u; ++i) indexes.u8(static_cast<std::uint8_t>(i % 4));
       tight_rect(b, d, 9, 3, 0x40, many, indexes);
       const Bytes jpeg = encode_jpeg(kWidth, 4, 3, JCS_RGB, 90, [](std::uint32_t y, std::uint8_t* row) {
         for (std::uint32_t x = 0; x < kWidth; ++x) {
           const Rgb c = colour(y * kWidth + x);
           row[x * 3] = c.r, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.b;
         }
       });
       return b.rect(0, 12, kWidth, 4, 7).u8(0x90).compact(static_cast<std::uint32_t>(jpeg.size())).raw(jpeg).bytes;
     }},
    {"tight_gradient",
     [](const Format& f) {
       Deflater d;
       Builder b;
       b.update(1);
       // Filter 2 is the gradient filter, whose data are differences from a predicted colour. Any
       // bytes are valid differences, so plain colours serve, and applies keeps the case to
       // formats with three-byte TPIXELs.
       Builder filter;
       filter.u8(2);
       Builder differences;
       for (std::uint32_t i = 0; i < std::uint32_t{kWidth} * kHeight; ++i) f.tpixel(differences, colour(i));
       return tight_rect(b, d, 0, kHeight, 0x40, filter, differences).bytes;
     },
     [](const Format& f) { return f.tight_rgb(); }},
    {"tight_grey_jpeg",
     [](const Format&) {
       const Bytes jpeg = encode_jpeg(kWidth, kHeight, 1, JCS_GRAYSCALE, 90, [](std::uint32_t y, std::uint8_t* row) {
         // The largest sample is 23 * 10 + 15 = 245, so the ramp does not wrap.
         for (std::uint32_t x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>(x * 10 + y);
       });
       Builder b;
       b.update(1).rect(0, 0, kWidth, kHeight, 7).u8(0x90).compact(static_cast<std::uint32_t>(jpeg.size())).raw(jpeg);
       return b.bytes;
     }},
    // The Apple packed rows carry no pixel of the host's format.
    {"packed_1_bit",
     [](const Format&) { return packed_update(1000, [](int i) { return 0x5A ^ i; }, kWidth / 8); }},
    {"packed_4_bit", [](const Format&) { return packed_update(1001, [](int i) { return i * 7; }, kWidth / 2); }},
    {"packed_15_bit",
     [](const Format&) { return packed_update(1002, [](int i) { return (i % 2 == 0 ? 0x80 : 0) | i; }, kWidth * 2); }},
};

struct Case {
  // Both point into the static tables, which outlive the tests. cases() must loop by reference for
  // the addresses to stay valid.
  const Format* format;
  const Encoding* encoding;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  // Eight formats times eleven encodings, less the gradient in the four formats without
  // tight_rgb(), makes 84 cases.
  for (const auto& f : kFormats)
    for (const auto& e : kEncodings)
      if (e.applies(f)) all.push_back({&f, &e});
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.encoding->name << " in " << c.format->name; }

class OpaquePixels : public ::testing::TestWithParam<Case> {};

// Decoded whole, and a byte at a time (rows drawn in pieces).
TEST_P(OpaquePixels, EveryDrawnPixelHasTheFourthByteAtFF) {
  const auto& [format, encoding] = GetParam();
  const Bytes update = encoding->update(*format);
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
    // A new Harness for each pass starts from a zeroed framebuffer, so the bytewise pass cannot
    // succeed on pixels left by the first.
    Harness h(kWidth, kHeight, format->format);
    const auto run = h.feed(update, chunk);
    ASSERT_FALSE(run.error) << to_string(*run.error);
    // Rules out an update that was decoded only in part, which would blur the cause of a wrong
    // alpha byte below.
    ASSERT_EQ(run.consumed, update.size());
    ASSERT_FALSE(run.items.empty());
    const auto bytes = h.framebuffer().storage_as_slice();
    for (std::size_t i = 3; i < bytes.size(); i += 4)
      ASSERT_EQ(bytes[i], 0xFF) << "pixel " << (i / 4) % kWidth << "," << (i / 4) / kWidth << ", chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(EncodingsAndFormats, OpaquePixels, ::testing::ValuesIn(cases()), [](const auto& info) {
  // Test names may hold only letters, digits and underscores and must be unique, which limits the
  // name fields of both tables.
  return std::string(info.param.encoding->name) + "_" + info.param.format->name;
});

}  // namespace opaque_pixels_test
