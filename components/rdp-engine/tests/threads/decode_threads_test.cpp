// Tiles decoded on the session's decode threads: drawn in the order, and failing where, decoding
// tile after tile on the pipeline's thread does.
#include "rdp_engine/threads/decode_threads.hpp"

#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/remotefx/remotefx.hpp"
#include "surface_compositor.hpp"
#include "test_pictures.hpp"

#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/settings.h>
#include <gtest/gtest.h>
#include <winpr/stream.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace rdp_engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16; }

// Items that record which thread made them and check, when taken, that they were taken in order
// and made whole.
class Recorder final : public threads::OrderedWork {
 public:
  Recorder(std::size_t slots, std::size_t stop_at) : results_(slots), stop_at_(stop_at) {}
  void make(std::size_t index, std::size_t slot, std::size_t) override {
    ++made;
    results_[slot].assign(64, static_cast<std::uint32_t>(index));
  }
  bool take(std::size_t index, std::size_t slot) override {
    in_order = in_order && index == taken && results_[slot] == std::vector<std::uint32_t>(64, index);
    ++taken;
    return index + 1 != stop_at_;
  }
  std::atomic<std::size_t> made{0};
  std::size_t taken = 0;
  bool in_order = true;

 private:
  std::vector<std::vector<std::uint32_t>> results_;
  std::size_t stop_at_;
};

TEST(DecodeThreads, TakesEveryItemInOrderAndStopsWhenAsked) {
  for (const std::size_t count : {0u, 4u}) {
    threads::DecodeThreads pool(count);
    SCOPED_TRACE(count);
    for (const std::size_t stop_at : {0u, 7u, 1u}) {
      Recorder work(pool.slots(), stop_at);
      pool.run(500, work);
      EXPECT_TRUE(work.in_order);
      EXPECT_EQ(work.taken, stop_at == 0 ? 500u : stop_at);
      // Threads run ahead of the caller by at most the slots.
      EXPECT_LE(work.made.load(), work.taken + pool.slots());
    }
  }
}

// Blocks walked from the stream's start: the first of `type`.
std::size_t find_block(const Bytes& data, std::uint16_t type) {
  for (std::size_t at = 0; at + 6 <= data.size(); at += le32(data, at + 2)) {
    if (le16(data, at) == type) return at;
  }
  return data.size();
}

Bytes remotefx_message(const test::TestPicture& p) {
  // FreeRDP's own thread pool is not instrumented: its encoders run on this thread.
  RFX_CONTEXT* encoder = rfx_context_new_ex(TRUE, THREADING_FLAGS_DISABLE_THREADS);
  rfx_context_set_mode(encoder, RLGR3);
  rfx_context_reset(encoder, p.width, p.height);
  rfx_context_set_pixel_format(encoder, PIXEL_FORMAT_BGRX32);
  const RFX_RECT rect{0, 0, p.width, p.height};
  wStream* s = Stream_New(nullptr, 1024);
  EXPECT_TRUE(rfx_compose_message(encoder, s, &rect, 1, p.bgra.data(), p.width, p.height, p.width * 4u));
  Bytes out(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
  Stream_Free(s, TRUE);
  rfx_context_free(encoder);
  return out;
}

// The place of tile `n` of the tile set.
std::size_t remotefx_tile(const Bytes& data, std::size_t n) {
  const std::size_t set = find_block(data, 0xCCC7);
  std::size_t at = set + 22 + 5 * std::size_t{data[set + 14]};
  for (std::size_t t = 0; t < n; ++t) at += le32(data, at + 2);
  return at;
}

struct Drawn {
  std::string result;
  std::vector<velmarquin::gfx::Rect16> writes;
  Bytes pixels;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

// What one decode on `threads` threads drew into a surface of the picture's size, and its result.
template <typename Decode>
Drawn drawn(const test::TestPicture& p, std::size_t threads, Decode decode) {
  threads::DecodeThreads pool(threads);
  test::SurfaceCompositor compositor;
  (void)compositor.create_surface(1, p.width, p.height);
  egfx::TileSink sink(compositor, 1);
  std::string result = decode(sink, pool);
  return {std::move(result), compositor.writes, compositor.surface(1)};
}

Drawn remotefx_drawn(const Bytes& data, const test::TestPicture& p, std::size_t threads) {
  return drawn(p, threads, [&](egfx::TileSink& sink, threads::DecodeThreads& pool) {
    remotefx::RemoteFxScratch scratch;
    auto decoded = remotefx::decode_remotefx_tiles(scratch, data, {0, 0, p.width, p.height}, p.width, p.height, sink,
                                                   pool);
    return decoded ? std::to_string(*decoded) : remotefx::to_string(decoded.error());
  });
}

TEST(DecodeThreads, RemoteFxTilesDrawAndFailAsSerially) {
  const auto picture = test::load_picture("plasma.png");
  ASSERT_GT(picture.width, 0u);
  const Bytes clean = remotefx_message(picture);
  Bytes corrupt = clean;
  // Tile 5 of 12 names a quantisation entry the tile set lacks.
  corrupt[remotefx_tile(corrupt, 5) + 7] = 0xFF;
  for (const Bytes* data : std::initializer_list<const Bytes*>{&clean, &corrupt}) {
    const Drawn serial = remotefx_drawn(*data, picture, 0);
    EXPECT_EQ(serial, remotefx_drawn(*data, picture, 4));
    EXPECT_EQ(serial.writes.size(), data == &clean ? 12u : 5u) << serial.result;
  }
}

Bytes progressive_message(const test::TestPicture& p) {
  PROGRESSIVE_CONTEXT* encoder = progressive_context_new_ex(TRUE, THREADING_FLAGS_DISABLE_THREADS);
  REGION16 invalid;
  region16_init(&invalid);
  const RECTANGLE_16 all{0, 0, p.width, p.height};
  region16_union_rect(&invalid, &invalid, &all);
  BYTE* encoded = nullptr;
  UINT32 size = 0;
  EXPECT_GE(progressive_compress(encoder, p.bgra.data(), static_cast<UINT32>(p.bgra.size()), PIXEL_FORMAT_BGRX32,
                                 p.width, p.height, p.width * 4u, &invalid, &encoded, &size),
            0);
  Bytes out(encoded, encoded + size);
  region16_uninit(&invalid);
  progressive_context_free(encoder);
  return out;
}

std::size_t progressive_tile(const Bytes& data, std::size_t n) {
  const std::size_t region = find_block(data, 0xCCC4);
  std::size_t at = region + 18 + 8 * std::size_t{le16(data, region + 7)} + 5 * std::size_t{data[region + 9]} +
                   16 * std::size_t{data[region + 10]};
  for (std::size_t t = 0; t < n; ++t) at += le32(data, at + 2);
  return at;
}

Drawn progressive_drawn(const Bytes& data, const test::TestPicture& p, std::size_t threads) {
  return drawn(p, threads, [&](egfx::TileSink& sink, threads::DecodeThreads& pool) {
    auto decoder = std::make_unique<progressive::ProgressiveDecoder>();
    decoder->begin_frame();
    auto decoded = progressive::decode_progressive_blocks(*decoder, 1, p.width, p.height, data, sink, pool);
    return decoded ? std::to_string(*decoded) : decoded.error();
  });
}

TEST(DecodeThreads, ProgressiveRegionsDrawAndFailAsSerially) {
  const auto picture = test::load_picture("text_ui.png");
  ASSERT_GT(picture.width, 0u);
  const Bytes clean = progressive_message(picture);
  // Tile 3 names a missing quantisation entry: it alone is dropped.
  Bytes dropped = clean;
  dropped[progressive_tile(dropped, 3) + 6] = 0xFF;
  // Tile 4 claims more bytes than the region holds: the command fails, nothing is drawn.
  Bytes cut = clean;
  const std::size_t at = progressive_tile(cut, 4) + 2;
  cut[at] = cut[at + 1] = cut[at + 2] = 0xFF;
  const struct {
    const Bytes* data;
    std::size_t writes;
  } cases[] = {{&clean, 6}, {&dropped, 5}, {&cut, 0}};
  for (const auto& c : cases) {
    const Drawn serial = progressive_drawn(*c.data, picture, 0);
    EXPECT_EQ(serial, progressive_drawn(*c.data, picture, 4));
    EXPECT_EQ(serial.writes.size(), c.writes) << serial.result;
  }
}

}  // namespace
}  // namespace rdp_engine
