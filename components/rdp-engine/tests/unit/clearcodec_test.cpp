#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <freerdp/codec/clear.h>
#include <freerdp/codec/color.h>
#include <freerdp/codec/nsc.h>
#include <winpr/stream.h>

#include "rdp_engine/clearcodec/clearcodec.hpp"
#include "rdp_engine/egfx/tile_codecs.hpp"
#include "test_pictures.hpp"

namespace rdp_engine::clearcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t read_u32(std::istream& in) {
  std::uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

Bytes read_blob(std::istream& in) {
  Bytes out(read_u32(in));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

bool same_colours(const Bytes& a, const Bytes& b) {
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
  }
  return true;
}

// FreeRDP's decoder as it would draw into a zeroed surface of the bitmap's size; it can write a
// row past a band cut by the bottom edge, so its buffer has room to spare.
std::optional<Bytes> reference_decode(CLEAR_CONTEXT* reference, const Bytes& stream, std::uint16_t w, std::uint16_t h) {
  Bytes out((std::size_t{w} * (h + 2) + 16) * 4, 0);
  const auto rc = clear_decompress(reference, stream.data(), static_cast<std::uint32_t>(stream.size()), w, h, out.data(),
                                   PIXEL_FORMAT_BGRA32, std::uint32_t{w} * 4, 0, 0, w, h, nullptr);
  if (rc != 0) return std::nullopt;
  out.resize(std::size_t{w} * h * 4);
  return out;
}

// Bitmaps from the test tree's writer through every layer and cache path, with the pictures
// (or errors) they decode to by construction; FreeRDP agrees where the writer says it must.
TEST(ClearCodec, WriterBitmaps) {
  std::ifstream in(CLEARCODEC_BITMAPS_FILE, std::ios::binary);
  ASSERT_TRUE(in) << CLEARCODEC_BITMAPS_FILE;
  int cases = 0;
  while (in.peek() != EOF) {
    const Bytes name = read_blob(in);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const std::uint32_t bitmaps = read_u32(in);
    ClearCodecDecoder decoder;
    CLEAR_CONTEXT* reference = clear_context_new(FALSE);
    Bytes out;
    for (std::uint32_t i = 0; i < bitmaps; ++i) {
      SCOPED_TRACE(i);
      std::uint8_t head[5] = {};
      in.read(reinterpret_cast<char*>(head), 5);
      const std::uint16_t w = head[0] | head[1] << 8;
      const std::uint16_t h = head[2] | head[3] << 8;
      const bool agree = head[4] == 1;
      const Bytes error = read_blob(in);
      const Bytes expected = read_blob(in);
      const Bytes stream = read_blob(in);
      ASSERT_TRUE(in);
      const auto decoded = decode_clearcodec(decoder, stream, w, h, out);
      const auto theirs = reference_decode(reference, stream, w, h);
      if (!error.empty()) {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(to_text(decoded.error()), std::string(error.begin(), error.end()));
        if (agree) {
          EXPECT_FALSE(theirs) << "FreeRDP decodes it";
        }
        continue;
      }
      ASSERT_TRUE(decoded) << to_text(decoded.error());
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_TRUE(out == expected);
      if (agree) {
        ASSERT_TRUE(theirs) << "FreeRDP fails";
        EXPECT_TRUE(same_colours(*theirs, expected));
      }
    }
    clear_context_free(reference);
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

void add16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void add32(Bytes& b, std::uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}

// A bitmap of one subcodec region at (x, y).
Bytes one_region(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t codec, const Bytes& data) {
  Bytes out{0, 0};
  add32(out, 0);
  add32(out, 0);
  add32(out, static_cast<std::uint32_t>(13 + data.size()));
  for (const std::uint16_t v : {x, y, w, h}) add16(out, v);
  add32(out, static_cast<std::uint32_t>(data.size()));
  out.push_back(codec);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// FreeRDP's NSCodec encoder makes the regions (from the picture upside down: it reads rows
// bottom-up) and its NSCodec decoder is the second opinion. Streams longer than a raw region of
// three bytes a pixel are refused by ClearCodec, so those are left out.
TEST(ClearCodec, NsCodecRegionsAgreeWithTheReferenceDecoder) {
  constexpr std::uint16_t x = 7, y = 5;
  NSC_CONTEXT* nsc_decoder = nsc_context_new();
  ClearCodecDecoder decoder;
  int compared = 0;
  for (const char* name : test::picture_names) {
    SCOPED_TRACE(name);
    const auto image = test::load_picture(name);
    ASSERT_FALSE(image.bgra.empty());
    const std::uint16_t w = image.width, h = image.height;
    const std::uint16_t width = w + 19, height = h + 13;
    const std::size_t stride = std::size_t{w} * 4;
    const auto upside_down = test::flipped(image);
    for (std::uint32_t loss = 1; loss <= 7; ++loss) {
      for (std::uint32_t subsampling = 0; subsampling <= 1; ++subsampling) {
        NSC_CONTEXT* encoder = nsc_context_new();
        nsc_context_set_parameters(encoder, NSC_COLOR_FORMAT, PIXEL_FORMAT_BGRA32);
        nsc_context_set_parameters(encoder, NSC_COLOR_LOSS_LEVEL, loss);
        nsc_context_set_parameters(encoder, NSC_ALLOW_SUBSAMPLING, subsampling);
        wStream* s = Stream_New(nullptr, 1024);
        ASSERT_TRUE(nsc_compose_message(encoder, s, upside_down.data(), w, h, static_cast<std::uint32_t>(stride)));
        const Bytes nsc(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
        Stream_Free(s, TRUE);
        nsc_context_free(encoder);
        if (nsc.size() > std::size_t{w} * h * 3) continue;

        Bytes theirs(image.bgra.size(), 0);
        ASSERT_TRUE(nsc_process_message(nsc_decoder, 32, w, h, nsc.data(), static_cast<std::uint32_t>(nsc.size()),
                                        theirs.data(), PIXEL_FORMAT_BGRA32, static_cast<std::uint32_t>(stride), 0, 0, w,
                                        h, FREERDP_FLIP_NONE));
        Bytes out;
        const auto decoded = decode_clearcodec(decoder, one_region(x, y, w, h, 1, nsc), width, height, out);
        ASSERT_TRUE(decoded) << to_text(decoded.error());
        Bytes ours(image.bgra.size());
        for (std::size_t row = 0; row < h; ++row) {
          std::copy_n(&out[((y + row) * width + x) * 4], stride, &ours[row * stride]);
        }
        EXPECT_TRUE(ours == theirs) << "loss " << loss << " subsampling " << subsampling;
        ++compared;
      }
    }
  }
  nsc_context_free(nsc_decoder);
  EXPECT_GE(compared, 30);
}

// The pipeline's codecs keep one decoder from rectangle to rectangle: a stored glyph is found.
TEST(ClearCodec, CachesLastAcrossThePipelinesRectangles) {
  auto codecs = egfx::make_tile_codecs();
  Bytes glyph{0x01, 0, 5, 0};  // glyph index 5
  add32(glyph, 8);
  add32(glyph, 0);
  add32(glyph, 0);
  glyph.insert(glyph.end(), {10, 20, 30, 1, 40, 50, 60, 1});
  Bytes out;
  ASSERT_TRUE(codecs->decode_clearcodec(glyph, 2, 1, out));
  const Bytes drawn{10, 20, 30, 255, 40, 50, 60, 255};
  EXPECT_EQ(out, drawn);
  ASSERT_TRUE(codecs->decode_clearcodec(Bytes{0x03, 1, 5, 0}, 2, 1, out));
  EXPECT_EQ(out, drawn);
  const auto refused = codecs->decode_clearcodec(Bytes{0x03, 2, 6, 0}, 2, 1, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "glyph hit on an empty slot");
}

}  // namespace
}  // namespace rdp_engine::clearcodec
