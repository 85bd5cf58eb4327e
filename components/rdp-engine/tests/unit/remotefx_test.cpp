/*
 * Chains RemoteFX blocks into messages with the Message builder and decodes them through decode,
 * which reports the result, the rectangles written and the pixel count. The first tests cover
 * block order, lengths that do not fit their data, and the cutting of tiles to clips, destination
 * and surface. Messages may start directly at frame_begin, since the header blocks are needed only
 * after a sync. The last test encodes pictures with FreeRDP and requires the same colours as its
 * decoder, over two messages that share one decoding state.
 */
#include "rdp_engine/remotefx/remotefx.hpp"

#include "surface_compositor.hpp"
#include "test_pictures.hpp"

#include <freerdp/codec/color.h>
#include <freerdp/codec/rfx.h>
#include <gtest/gtest.h>
#include <winpr/stream.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rdp_engine::remotefx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::SurfaceCompositor;

// Blocks of a RemoteFX message, written little-endian.
class Message {
 public:
  // Returns the message itself so that calls can be chained in stream order. The builder does not
  // check that order, which is what lets the tests write wrong sequences.
  Message& block(std::uint16_t type, const Bytes& body, bool channel_header = false) {
    put16(type);
    // The length includes the header: 6 bytes, or 8 when the two codec and channel bytes follow
    // it.
    put32(static_cast<std::uint32_t>(body.size() + (channel_header ? 8 : 6)));
    if (channel_header) {
      bytes_.push_back(1);
      bytes_.push_back(0);
    }
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  Message& sync() { return block(0xCCC0, {0xCA, 0xAC, 0xCC, 0xCA, 0x00, 0x01}); }
  Message& codec_versions() { return block(0xCCC1, {1, 1, 0, 1}); }
  Message& channels() { return block(0xCCC2, {1, 0, 0x40, 0, 0x40, 0}); }
  Message& context() { return block(0xCCC3, {0, 0x40, 0, 0x28, 0x04}, true); }
  Message& headers() { return sync().codec_versions().channels().context(); }
  Message& frame_begin() { return block(0xCCC4, {0, 0, 0, 0, 1, 0}, true); }
  Message& frame_end() { return block(0xCCC5, {}, true); }
  // Rectangles are x, y, width and height, relative to the destination and not to the surface. An
  // empty list is valid and stands for the whole destination.
  Message& region(const std::vector<std::array<std::uint16_t, 4>>& rects) {
    Bytes body{1};
    add16(body, static_cast<std::uint16_t>(rects.size()));
    for (const auto& r : rects) {
      for (auto v : r) add16(body, v);
    }
    add16(body, 0xCAC1);
    add16(body, 1);
    return block(0xCCC6, body, true);
  }
  // Tiles with empty components (all coefficients 0: grey) at the given indices and quant index.
  Message& tile_set(const std::vector<std::array<std::uint16_t, 3>>& tiles, std::uint8_t quant_count = 1) {
    Bytes tile_bytes;
    for (const auto& t : tiles) {
      add16(tile_bytes, 0xCAC3);
      // A tile without data: 6 bytes of header, 3 quantisation indices, 4 bytes of position and 6
      // of component lengths make 19.
      add32(tile_bytes, 19);
      const auto q = static_cast<std::uint8_t>(t[2]);
      tile_bytes.insert(tile_bytes.end(), {q, q, q});
      add16(tile_bytes, t[0]);
      add16(tile_bytes, t[1]);
      add16(tile_bytes, 0);
      add16(tile_bytes, 0);
      add16(tile_bytes, 0);
    }
    Bytes body;
    // The fixed part up to the tile data size takes 14 bytes. HostLengthsAreCheckedBeforeUse
    // writes the same layout by hand, so a change here has to be matched there.
    add16(body, 0xCAC2);
    add16(body, 0);
    add16(body, static_cast<std::uint16_t>(1u << 10));  // RLGR1
    body.push_back(quant_count);
    body.push_back(0x40);
    add16(body, static_cast<std::uint16_t>(tiles.size()));
    add32(body, static_cast<std::uint32_t>(tile_bytes.size()));
    for (std::uint8_t q = 0; q < quant_count; ++q) {
      // Every entry is the same table; only the count matters, because it decides which indices
      // are in range.
      body.insert(body.end(), {0x66, 0x66, 0x77, 0x88, 0x98});
    }
    body.insert(body.end(), tile_bytes.begin(), tile_bytes.end());
    return block(0xCCC7, body, true);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  static void add16(Bytes& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  static void add32(Bytes& b, std::uint32_t v) {
    add16(b, std::uint16_t(v));
    add16(b, std::uint16_t(v >> 16));
  }
  void put16(std::uint16_t v) { add16(bytes_, v); }
  void put32(std::uint32_t v) { add32(bytes_, v); }
  Bytes bytes_;
};

struct Decoded {
  std::expected<std::uint64_t, GfxDecodeError> result;
  std::vector<Rect16> writes;
  std::uint64_t pixels = 0;
};

Decoded decode(const Bytes& data, Rect16 destination, std::uint16_t width = 256, std::uint16_t height = 256) {
  // Kept across calls and tests, so a result must not depend on what an earlier message left in
  // it.
  static RemoteFxScratch scratch;
  SurfaceCompositor compositor;
  (void)compositor.create_surface(1, width, height);
  TileSink sink{compositor, 1};
  // The braces fix the order from left to right, so pixels() is read after the decoding has run.
  // With parentheses that order would not be given.
  Decoded out{decode_remotefx_tiles(scratch, data, destination, width, height, sink), {}, sink.pixels()};
  out.writes = compositor.writes;
  return out;
}

// Faults in the sequence or meaning of blocks are of kind Stream, while the length faults tested
// further down are of kind Block.
GfxDecodeError stream(const char* text) { return {GfxDecodeError::Kind::Stream, text}; }

TEST(RemoteFx, BlockSequences) {
  // The destination is 200 x 200 and region rectangles count from its corner. Tile (2, 0) covers
  // 128..192, so the 64 wide region misses it and the 200 wide one meets it. That decides whether
  // its quantisation index of 5 is looked at.
  const Rect16 dest{10, 20, 210, 220};
  struct Case {
    const char* name;
    Bytes data;
    // The count on success, or the error naming what the parser was waiting for. Inside a frame
    // the order is region, tile set, frame end, and the first block out of turn ends the decoding.
    // No data at all is a valid message that draws nothing.
    std::expected<std::uint64_t, GfxDecodeError> result;
  } const cases[] = {
      {"empty data", {}, 0},
      {"header blocks only", Message().codec_versions().channels().context().bytes(), 0},
      {"sync with two headers", Message().sync().codec_versions().channels().bytes(),
       std::unexpected(stream("headers cut short"))},
      {"sync then a frame block", Message().sync().codec_versions().frame_begin().bytes(),
       std::unexpected(stream("unexpected header block"))},
      {"tile set after frame begin", Message().frame_begin().tile_set({}).frame_end().bytes(),
       std::unexpected(stream("a region was expected"))},
      {"frame end after region", Message().frame_begin().region({}).frame_end().bytes(),
       std::unexpected(stream("a tile set was expected"))},
      {"region twice", Message().frame_begin().region({}).tile_set({}).region({}).bytes(),
       std::unexpected(stream("a frame end was expected"))},
      {"frame end alone", Message().frame_end().bytes(), std::unexpected(stream("unexpected block"))},
      {"unmet tile with a bad quantization index",
       Message().frame_begin().region({{0, 0, 64, 64}}).tile_set({{0, 0, 0}, {2, 0, 5}}).frame_end().bytes(), 1},
      {"met tile with a bad quantization index",
       Message().frame_begin().region({{0, 0, 200, 64}}).tile_set({{0, 0, 0}, {2, 0, 5}}).frame_end().bytes(),
       std::unexpected(stream("quantization index out of range"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.data, dest).result, c.result) << c.name;
  }
}

TEST(RemoteFx, HostLengthsAreCheckedBeforeUse) {
  const Rect16 dest{0, 0, 128, 128};
  auto tile_set = Message().tile_set({{0, 0, 0}}).bytes();
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  {  // a block longer than the data
    auto data = Message().frame_begin().bytes();
    // Byte 2 is the low byte of the length, after the 2-byte type. The block is 14 bytes long and
    // now claims 255.
    data[2] = 0xFF;
    cases.push_back({"block beyond the data", data});
  }
  {  // a tile whose component lengths run past its block
    auto data = Message().frame_begin().region({}).tile_set({{0, 0, 0}}).frame_end().bytes();
    const std::size_t y_length = data.size() - 8 - 6;  // frame end is the last 8 bytes; Cb, Cr lengths 4
    // The Y component now claims 16 bytes, although the 19-byte tile block ends right after its
    // lengths.
    data[y_length] = 0x10;
    cases.push_back({"components beyond their tile", data});
  }
  {  // no quantization entries
    Message m;
    m.frame_begin().region({});
    // The seventh byte, the number of quantisation entries, is 0. The tile count and tile data
    // size are 0 too, so the missing table alone has to cause the failure.
    Bytes body{0xC2, 0xCA, 0, 0, 0, 0x04, 0, 0x40, 0, 0, 0, 0, 0, 0};
    m.block(0xCCC7, body, true).frame_end();
    cases.push_back({"tile set without quantization", m.bytes()});
  }
  {  // more tiles announced than the tile set holds
    Message m;
    m.frame_begin().region({});
    // Announces 3 tiles with 0 bytes of tile data; the five bytes at the end are the one
    // quantisation table.
    Bytes body{0xC2, 0xCA, 0, 0, 0, 0x04, 1, 0x40, 3, 0, 0, 0, 0, 0, 0x66, 0x66, 0x77, 0x88, 0x98};
    m.block(0xCCC7, body, true).frame_end();
    cases.push_back({"tiles beyond the tile set", m.bytes()});
  }
  for (const auto& c : cases) {
    const auto out = decode(c.data, dest);
    ASSERT_FALSE(out.result) << c.name;
    EXPECT_EQ(out.result.error().kind, GfxDecodeError::Kind::Block) << c.name << ": " << to_string(out.result.error());
    // A message that fails this way must leave the surface untouched.
    EXPECT_TRUE(out.writes.empty()) << c.name;
  }
}

TEST(RemoteFx, PiecesAreTilesCutToClipsAndSurface) {
  {  // a region without rectangles covers the destination, cut at the surface
    const auto data = Message().frame_begin().region({}).tile_set({{0, 0, 0}, {1, 0, 0}}).frame_end().bytes();
    // Tile 0 would cover 10..74 x 20..84 and tile 1 starts at x = 74. The 100 x 50 surface cuts
    // both to 30 rows and the second to 26 columns.
    const auto out = decode(data, {10, 20, 210, 220}, 100, 50);
    ASSERT_EQ(out.result, 2u);
    EXPECT_EQ(out.writes, (std::vector<Rect16>{{10, 20, 74, 50}, {74, 20, 100, 50}}));
    EXPECT_EQ(out.pixels, 64u * 30 + 26u * 30);
  }
  {  // (0, 0, 100, 100) over the first row of tiles
    const auto data =
        Message().frame_begin().region({{0, 0, 100, 100}}).tile_set({{0, 0, 0}, {1, 0, 0}}).frame_end().bytes();
    // The clip moves with the destination and ends at x = 110, so tile 1 keeps 36 of its 64
    // columns. Its lower edge at 120 lies below the tiles, which end at 84.
    const auto out = decode(data, {10, 20, 210, 220});
    EXPECT_EQ(out.writes, (std::vector<Rect16>{{10, 20, 74, 84}, {74, 20, 110, 84}}));
  }
  {  // two clips over one tile: two pieces
    const auto data =
        Message().frame_begin().region({{0, 0, 32, 32}, {16, 16, 32, 32}}).tile_set({{0, 0, 0}}).frame_end().bytes();
    // The pieces overlap in 16..32 both ways. They are written one per clip and not merged, so the
    // shared pixels are written twice.
    const auto out = decode(data, {0, 0, 64, 64});
    EXPECT_EQ(out.writes, (std::vector<Rect16>{{0, 0, 32, 32}, {16, 16, 48, 48}}));
  }
  {  // an index of 1024 lands the tile at 65,535, where nothing is drawn
    // 1024 * 64 is 65,536, one more than a 16-bit coordinate holds. If it wrapped to 0 the tile
    // would be drawn at the left edge.
    const auto data = Message().frame_begin().region({}).tile_set({{1024, 0, 0}}).frame_end().bytes();
    EXPECT_EQ(decode(data, {0, 0, 256, 256}).result, 0u);
  }
  {  // a destination cut to nothing still parses, fails on bad sequences, and draws nothing
    const auto good = Message().frame_begin().region({}).tile_set({{0, 0, 0}}).frame_end().bytes();
    // The surface is 256 wide, so a destination starting at x = 300 has nothing inside it.
    const auto out = decode(good, {300, 0, 400, 64});
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(out.writes.empty());
    const auto bad = Message().frame_begin().tile_set({}).bytes();
    EXPECT_EQ(decode(bad, {300, 0, 400, 64}).result, std::unexpected(stream("a region was expected")));
  }
}

TEST(RemoteFx, ColourConversionFixedPoint) {
  // Samples are scaled by 32 around 128. A cr of 2048 stands for 64, which gives red 128 + 1.402 *
  // 64 = 217 and green 128 - 0.714 * 64 = 82 after the fraction is dropped. Blue depends on cb and
  // stays 128.
  struct Case {
    std::int16_t y, cb, cr;
    std::array<std::uint8_t, 4> bgra;
  } const cases[] = {
      {0, 0, 0, {128, 128, 128, 255}},
      {4064, 0, 0, {255, 255, 255, 255}},
      {-4096, 0, 0, {0, 0, 0, 255}},
      {0, 0, 2048, {128, 82, 217, 255}},
      {32767, 32767, -32768, {255, 0, 0, 255}},  // products wrap in 32 bits
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> out{};
    ycbcr_to_bgra(&c.y, &c.cb, &c.cr, out.data(), 1);
    EXPECT_EQ(out, c.bgra) << c.y << " " << c.cb << " " << c.cr;
  }
}

// FreeRDP's encoder makes the messages; its generic decoder is the second opinion.
TEST(RemoteFx, AgreesWithTheReferenceDecoder) {
  for (const RLGR_MODE mode : {RLGR1, RLGR3}) {
    for (const char* name : test::picture_names) {
      const auto picture = test::load_picture(name);
      // Stops here if the picture did not load, before its size is used for the encoder.
      ASSERT_GT(picture.width, 0u) << name;
      const std::uint16_t width = picture.width, height = picture.height;
      const auto& image = picture.bgra;
      RFX_CONTEXT* encoder = rfx_context_new(TRUE);
      RFX_CONTEXT* reference = rfx_context_new(FALSE);
      ASSERT_TRUE(encoder && reference);
      rfx_context_set_mode(encoder, mode);
      ASSERT_TRUE(rfx_context_reset(encoder, width, height));
      rfx_context_set_pixel_format(encoder, PIXEL_FORMAT_BGRX32);
      rfx_context_set_pixel_format(reference, PIXEL_FORMAT_BGRX32);

      std::vector<std::uint8_t> theirs(image.size(), 0);
      // The compositor, the scratch and both FreeRDP contexts live through both messages. The
      // second message draws over the first, and the pictures are compared only after both.
      SurfaceCompositor ours_compositor;
      ASSERT_TRUE(ours_compositor.create_surface(1, width, height));
      RemoteFxScratch scratch;
      // The first message carries the header blocks, the second does not.
      const std::vector<std::vector<RFX_RECT>> messages = {
          {{0, 0, width, height}},
          {{5, 7, 90, 60},
           {static_cast<std::uint16_t>(width / 2), static_cast<std::uint16_t>(height / 4),
            static_cast<std::uint16_t>(width / 3), static_cast<std::uint16_t>(height / 2)},
           {static_cast<std::uint16_t>(width - 50), static_cast<std::uint16_t>(height - 20), 50, 20}},
      };
      for (const auto& rects : messages) {
        wStream* s = Stream_New(nullptr, 1024);
        ASSERT_TRUE(rfx_compose_message(encoder, s, rects.data(), rects.size(), image.data(), width, height,
                                        width * 4u));
        // Copied out because Stream_Free with TRUE releases the buffer along with the stream.
        const Bytes data(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
        Stream_Free(s, TRUE);

        REGION16 invalid;
        region16_init(&invalid);
        ASSERT_TRUE(rfx_process_message(reference, data.data(), static_cast<UINT32>(data.size()), 0, 0,
                                        theirs.data(), PIXEL_FORMAT_BGRX32, width * 4, height, &invalid));
        region16_uninit(&invalid);

        TileSink sink{ours_compositor, 1};
        // The destination is the whole surface, so region coordinates and surface coordinates are
        // the same here.
        const auto result = decode_remotefx_tiles(scratch, data, {0, 0, width, height}, width, height, sink);
        ASSERT_TRUE(result) << to_string(result.error());
      }
      const auto& ours = ours_compositor.surface(1);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < ours.size(); i += 4) {
        // Counts pixels with any differing colour byte. The fourth byte is left out because the
        // reference writes BGRX, where it has no meaning. No difference at all is allowed.
        differ += std::memcmp(&ours[i], &theirs[i], 3) != 0;
      }
      EXPECT_EQ(differ, 0u) << "mode " << mode << " picture " << name;
      // Exact agreement already makes both values equal; these two checks tie the result to the
      // source picture, so that an agreed but poor picture would fail too.
      EXPECT_GE(test::psnr(ours, image) + 0.1, test::psnr(theirs, image));
      EXPECT_GT(test::psnr(ours, image), 30.0);
      rfx_context_free(encoder);
      rfx_context_free(reference);
    }
  }
}

}  // namespace
}  // namespace rdp_engine::remotefx
