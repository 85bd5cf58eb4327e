/*
 * Holds the planar decoder to FreeRDP's: streams from FreeRDP's encoder, or raw planes put
 * together by hand, are decoded by both sides and the pictures compared byte for byte. Where the
 * source picture survives coding it is compared as well, and hand-worked pixels pin down the
 * colour formula and the run-length deltas. freerdp_decode and freerdp_encode report failure as an
 * empty vector, so callers check for emptiness before they trust a match. A test that decodes
 * several streams passes one PlanarScratch through them all, so leftovers of an earlier size or
 * mode would show as a difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <freerdp/codec/color.h>
#include <freerdp/codec/planar.h>

#include "rdp_engine/planar/planar.hpp"
#include "test_pictures.hpp"

namespace {

using namespace rdp_engine::planar;
using Bytes = std::vector<std::uint8_t>;

// The checked-in pictures are opaque: alpha from their green, so that the alpha plane has runs
// where the picture has them and varies where it does.
Bytes with_alpha(Bytes bgra) {
  // Bytes run blue, green, red, alpha, so i - 2 is the green of the same pixel.
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = bgra[i - 2];
  return bgra;
}

// The picture a decode must give: the output's fourth byte is 0xFF even when the stream carried an
// alpha plane, so the source's alpha is overwritten before comparing.
Bytes opaque(Bytes bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xFF;
  return bgra;
}

// The reference picture, or an empty vector when FreeRDP refuses the stream. The two cannot be
// confused as long as w and h are not zero.
Bytes freerdp_decode(const Bytes& stream, std::uint32_t w, std::uint32_t h, bool bottom_up) {
  BITMAP_PLANAR_CONTEXT* context = freerdp_bitmap_planar_context_new(0, w, h);
  Bytes out(std::size_t{w} * h * 4);
  const bool ok = planar_decompress(context, stream.data(), static_cast<UINT32>(stream.size()), w, h, out.data(),
                                    PIXEL_FORMAT_BGRX32, w * 4, 0, 0, w, h, bottom_up);
  freerdp_bitmap_planar_context_free(context);
  return ok ? out : Bytes{};
}

// Without colour loss the coding is exact, so the output must equal the source as well as
// FreeRDP's reading of it. The source check catches a fault that both decoders might share.
TEST(Planar, FreeRdpsEncoderOutputOnThePicturesDecodesExactly) {
  struct Part {
    const char* name;
    std::uint32_t x, y;
    std::uint16_t w, h;  // 0: the whole picture
  };
  // Three whole pictures, then crops down to a single pixel and with odd sides.
  const Part parts[] = {{"plasma.png", 0, 0, 0, 0},   {"text_ui.png", 0, 0, 0, 0}, {"gradients.png", 0, 0, 0, 0},
                        {"text_ui.png", 20, 30, 1, 1}, {"plasma.png", 9, 4, 3, 2},  {"text_ui.png", 40, 50, 65, 33}};
  const DWORD modes[] = {0, PLANAR_FORMAT_HEADER_NA, PLANAR_FORMAT_HEADER_RLE,
                         PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA};
  // Shared by all sizes and modes, so a decode must not depend on what the one before left in it.
  PlanarScratch scratch;
  int encoded_streams = 0;
  for (const auto& part : parts) {
    const auto picture = rdp_engine::test::load_picture(part.name);
    ASSERT_GT(picture.width, 0) << part.name;
    const auto cut = part.w ? rdp_engine::test::crop(picture, part.x, part.y, part.w, part.h) : picture;
    const std::uint16_t w = cut.width, h = cut.height;
    const Bytes image = with_alpha(cut.bgra);
    for (const DWORD mode : modes) {
      for (const bool top_down : {false, true}) {
        SCOPED_TRACE(testing::Message() << part.name << " " << w << "x" << h << " mode " << mode << " top-down " << top_down);
        BITMAP_PLANAR_CONTEXT* encoder = freerdp_bitmap_planar_context_new(mode, w, h);
        freerdp_planar_topdown_image(encoder, top_down);
        UINT32 length = 0;
        BYTE* encoded = freerdp_bitmap_compress_planar(encoder, image.data(), PIXEL_FORMAT_BGRA32, w, h, w * 4u,
                                                       nullptr, &length);
        // The encoder gives up on planes that run-length coding would not shrink, and leaves
        // the last plane out when the four outgrow its buffer: streams FreeRDP cannot read back.
        const bool rle = mode & PLANAR_FORMAT_HEADER_RLE;
        // Copied before the free below: given a null destination, the encoder allocates the buffer
        // itself and the caller owns it. A null result becomes an empty stream, and free accepts
        // null.
        const Bytes stream = encoded ? Bytes(encoded, encoded + length) : Bytes{};
        free(encoded);
        freerdp_bitmap_planar_context_free(encoder);
        // The encoder was told the row order and the decoder has to be told the matching one: rows
        // stored bottom-up need the flip.
        const Bytes reference = stream.empty() ? Bytes{} : freerdp_decode(stream, w, h, !top_down);
        // Only run-length streams may be skipped. A raw one that FreeRDP cannot read back fails
        // the next line.
        if (rle && reference.empty()) continue;
        ASSERT_FALSE(reference.empty());
        ++encoded_streams;
        // Makes sure a run-length case is not quietly tested as a raw one.
        ASSERT_EQ(stream[0] & PLANAR_FORMAT_HEADER_RLE, mode & PLANAR_FORMAT_HEADER_RLE);

        Bytes ours;
        const auto order = top_down ? RowOrder::TopDown : RowOrder::BottomUp;
        auto decoded = decode_planar(stream, w, h, order, scratch, ours);
        ASSERT_TRUE(decoded) << decoded.error().text;
        EXPECT_EQ(ours, opaque(image));
        EXPECT_EQ(ours, reference);
      }
    }
  }
  // Six parts, four modes and two row orders make 48 attempts. The 24 raw ones must all succeed,
  // so at least 16 of the 24 run-length ones have to count too; otherwise the skip above could
  // hide nearly all of them.
  EXPECT_GE(encoded_streams, 40);
}

// A stream of raw planes: header, then luma (or red), orange chroma (or green), green chroma
// (or blue), each plane given whole.
Bytes raw_stream(std::uint8_t header, const std::vector<Bytes>& planes) {
  Bytes s{header};
  for (const auto& p : planes) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// Repeatable bytes from a linear congruential generator. The top byte is taken because the low
// bits of such a generator repeat after short periods. Each plane gets its own seed, so that
// swapped planes change the picture.
Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

// Colour loss drops bits and the planes are noise, so there is no source picture to compare with:
// FreeRDP's output is the only measure.
TEST(Planar, ColourLossAndSubsamplingDecodeAsFreeRdpDoes) {
  struct Case {
    std::uint16_t w, h;
    std::uint8_t header;
  };
  // The low three bits of the header are the colour-loss level. Odd sizes make the last chroma
  // sample cover a single column or row.
  const Case cases[] = {
      {8, 4, PLANAR_FORMAT_HEADER_NA | 1},
      {8, 4, PLANAR_FORMAT_HEADER_NA | 3},
      {7, 5, PLANAR_FORMAT_HEADER_NA | 7},
      {8, 4, PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS | 2},
      {7, 5, PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS | 3},
      {1, 1, PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS | 1},
      {7, 5, PLANAR_FORMAT_HEADER_CS | 3},  // with an alpha plane first
  };
  PlanarScratch scratch;
  for (const auto& c : cases) {
    const bool subsampled = c.header & PLANAR_FORMAT_HEADER_CS;
    const std::size_t full = std::size_t{c.w} * c.h;
    // Halved sides round up: 7x5 has 4x3 = 12 chroma samples, and 1x1 still has one.
    const std::size_t chroma = subsampled ? std::size_t{(c.w + 1u) / 2} * ((c.h + 1u) / 2) : full;
    std::vector<Bytes> planes;
    // The alpha plane leads the stream, and the header's NA bit says that it is absent.
    if (!(c.header & PLANAR_FORMAT_HEADER_NA)) planes.push_back(noise(full, 9));
    planes.push_back(noise(full, 1));
    planes.push_back(noise(chroma, 2));
    planes.push_back(noise(chroma, 3));
    const Bytes stream = raw_stream(c.header, planes);
    for (const bool bottom_up : {false, true}) {
      Bytes ours;
      auto decoded = decode_planar(stream, c.w, c.h, bottom_up ? RowOrder::BottomUp : RowOrder::TopDown, scratch, ours);
      ASSERT_TRUE(decoded) << decoded.error().text;
      EXPECT_EQ(ours, freerdp_decode(stream, c.w, c.h, bottom_up)) << int{c.header} << " bottom-up " << bottom_up;
    }
  }
}

TEST(Planar, OnePixelOfColourLossFollowsFreeRdpsFormula) {
  // Y 100, Co raw 0x10 and Cg raw 0x08 at level 2: Co = 32, Cg = 16; B = Y - Cg + Co, R = Y - Cg - Co.
  const Bytes stream = {PLANAR_FORMAT_HEADER_NA | 2, 100, 0x10, 0x08};
  PlanarScratch scratch;
  Bytes out;
  ASSERT_TRUE(decode_planar(stream, 1, 1, RowOrder::TopDown, scratch, out));
  // Green is Y + Cg = 116. At level 2 the raw chroma bytes are doubled, 16 to 32 and 8 to 16.
  EXPECT_EQ(out, (Bytes{116, 116, 52, 0xFF}));
}

// Codes rows top-down, so the result is read back with RowOrder::TopDown or with bottom_up false.
// Empty when the encoder gives up, which the callers rule out first.
Bytes freerdp_encode(const Bytes& bgra, std::uint16_t w, std::uint16_t h, DWORD mode) {
  BITMAP_PLANAR_CONTEXT* encoder = freerdp_bitmap_planar_context_new(mode, w, h);
  freerdp_planar_topdown_image(encoder, TRUE);
  UINT32 length = 0;
  BYTE* encoded = freerdp_bitmap_compress_planar(encoder, bgra.data(), PIXEL_FORMAT_BGRA32, w, h, w * 4u, nullptr, &length);
  Bytes stream = encoded ? Bytes(encoded, encoded + length) : Bytes{};
  free(encoded);
  freerdp_bitmap_planar_context_free(encoder);
  return stream;
}

// Rows handed out a few at a time carry each plane's row above, and a subsampled chroma row,
// from one call to the next: any band split gives the whole picture.
TEST(Planar, RowsDecodedInBandsGiveTheWholePicture) {
  const auto picture = rdp_engine::test::load_picture("text_ui.png");
  ASSERT_GT(picture.width, 0);
  const auto cut = rdp_engine::test::crop(picture, 40, 50, 65, 33);
  const Bytes image = with_alpha(cut.bgra);
  struct Case {
    const char* name;
    Bytes stream;
    std::uint16_t w, h;
  };
  const std::vector<Case> cases = {
      {"run-length with alpha, odd width", freerdp_encode(image, 65, 33, PLANAR_FORMAT_HEADER_RLE), 65, 33},
      {"run-length without alpha", freerdp_encode(image, 65, 33, PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA), 65, 33},
      {"raw with alpha", freerdp_encode(image, 65, 33, 0), 65, 33},
      {"raw, colour loss, subsampled, odd height",
       raw_stream(PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS | 3, {noise(7 * 5, 1), noise(4 * 3, 2), noise(4 * 3, 3)}), 7, 5},
  };
  PlanarScratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.stream.empty());
    Bytes whole;
    ASSERT_TRUE(decode_planar(c.stream, c.w, c.h, RowOrder::TopDown, scratch, whole));
    // Ties the whole picture to FreeRDP first, so that the bands below are not merely compared
    // with an equally wrong decode.
    ASSERT_EQ(whole, freerdp_decode(c.stream, c.w, c.h, false));
    // Odd bands part two rows that share a chroma row: in the 7x5 case a band of 3 ends between
    // rows 2 and 3. A band of 32 leaves a single row of the 33 for the second call.
    for (const std::uint32_t band : {1u, 2u, 3u, 5u, 32u}) {
      auto rows = PlanarRows::open(c.stream, c.w, c.h, scratch);
      ASSERT_TRUE(rows) << rows.error().text;
      // The filler makes a row that no call wrote stand out.
      Bytes banded(whole.size(), 0xEE);
      const std::size_t row = std::size_t{c.w} * 4;
      // The last call may ask for more rows than are left: with 33 rows in bands of 5 it starts at
      // row 30 and only 3 remain. The buffer ends there too, so decode has to stop at the
      // picture's end.
      for (std::uint32_t top = 0; top < c.h; top += band) rows->decode(banded.data() + top * row, row, band);
      EXPECT_EQ(rows->rows_left(), 0u);
      EXPECT_EQ(banded, whole) << "bands of " << band;
    }
  }
}

// Every plane is read before a pixel is written, so a stream that fails in its last plane
// leaves the destination as it was.
TEST(Planar, AStreamFailingInALaterPlaneWritesNothing) {
  const auto picture = rdp_engine::test::load_picture("text_ui.png");
  ASSERT_GT(picture.width, 0);
  Bytes stream = freerdp_encode(with_alpha(rdp_engine::test::crop(picture, 40, 50, 65, 33).bgra), 65, 33, PLANAR_FORMAT_HEADER_RLE);
  ASSERT_GT(stream.size(), 4u);
  ASSERT_TRUE(stream[0] & PLANAR_FORMAT_HEADER_RLE);
  // The cut falls in the last plane alone, so the planes before it still read well and the error
  // has to name plane 3.
  stream.resize(stream.size() - 3);
  PlanarScratch scratch;
  // Eight bytes is not the size of the picture, so even a resize ahead of the failure would be
  // noticed.
  Bytes out(8, 0xAB);
  auto decoded = decode_planar(stream, 65, 33, RowOrder::BottomUp, scratch, out);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text.rfind("colour plane 3: ", 0), 0u) << decoded.error().text;
  EXPECT_EQ(out, Bytes(8, 0xAB));
}

TEST(Planar, RunsDeltasAndCountsAreCheckedAgainstThePicture) {
  PlanarScratch scratch;
  Bytes out;
  // 4x2 by runs: the first row raw 9 and a run of 3, the second deltas +1, -2, +2 and a run of +2.
  const Bytes plane = {0x13, 9, 0x40, 2, 3, 4, 4};
  // The same plane three times gives grey pixels, so one row of values checks all three colours.
  Bytes rle{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA};
  for (int i = 0; i < 3; ++i) rle.insert(rle.end(), plane.begin(), plane.end());
  ASSERT_TRUE(decode_planar(rle, 4, 2, RowOrder::TopDown, scratch, out));
  EXPECT_EQ(out, freerdp_decode(rle, 4, 2, false));
  // Control byte 0x40 announces four raw values and no run. Below the first row these are deltas
  // with the sign in the lowest bit: 2 is +1, 3 is -2, 4 is +2. Added to the 9s above they give
  // 10, 7, 11, 11.
  const Bytes expect_row1 = {10, 10, 10, 0xFF, 7, 7, 7, 0xFF, 11, 11, 11, 0xFF, 11, 11, 11, 0xFF};
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), expect_row1);

  struct Case {
    Bytes stream;
    std::uint16_t w, h;
    const char* text;
  };
  // A control byte holds the raw count in its high half and the run in its low half, so 0x03 is a
  // run of 3. A low half of 1 or 2 instead means a run of 16 or 32 plus the high half, hence 16
  // pixels from 0x01 and 32 from 0x02. Runs are set one past the width, to catch a check that is
  // off by one.
  const Case cases[] = {
      {{}, 1, 1, "no format header"},
      {{PLANAR_FORMAT_HEADER_NA, 1, 2, 3}, 0, 1, "empty picture 0x1"},
      {{PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS, 1, 2, 3}, 1, 1, "chroma subsampling without colour loss"},
      {{PLANAR_FORMAT_HEADER_NA, 1, 2}, 1, 1, "raw planes need 3 bytes, 2 came"},
      {{0, 1, 2, 3}, 1, 1, "raw planes need 4 bytes, 3 came"},
      {{PLANAR_FORMAT_HEADER_NA | PLANAR_FORMAT_HEADER_CS | 1, 1, 2, 3, 4, 5}, 2, 2, "raw planes need 6 bytes, 5 came"},
      {{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, 0x03}, 2, 1, "colour plane 1: plane row 0: 3 pixels at 0 pass its width 2"},
      {{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, 0x01}, 15, 1, "colour plane 1: plane row 0: 16 pixels at 0 pass its width 15"},
      {{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, 0x30, 1}, 3, 1, "colour plane 1: plane row 0: raw bytes run past the data"},
      {{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, 0x10, 1}, 1, 2, "colour plane 1: plane row 1 ends before its width"},
      {{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, 0x10, 1, 0x10, 1}, 1, 1, "colour plane 3: plane row 0 ends before its width"},
      {{PLANAR_FORMAT_HEADER_RLE, 0x02}, 31, 1, "alpha plane row 0: 32 pixels at 0 pass its width 31"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_planar(c.stream, c.w, c.h, RowOrder::TopDown, scratch, out);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().text, c.text);
    // A picture of no width would come back empty from freerdp_decode even on success, so it could
    // not show a refusal.
    if (!c.stream.empty() && c.w > 0) {
      EXPECT_TRUE(freerdp_decode(c.stream, c.w, c.h, false).empty()) << c.text;
    }
  }
}

}  // namespace
