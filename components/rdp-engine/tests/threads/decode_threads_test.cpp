// Tiles decoded on the session's decode threads: drawn in the order, and failing where, decoding
// tile after tile on the pipeline's thread does.
#include "rdp_engine/threads/decode_threads.hpp"

#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/remotefx/remotefx.hpp"
#include "progressive_passes.hpp"
#include "surface_compositor.hpp"
#include "test_pictures.hpp"

#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/settings.h>
#include <gtest/gtest.h>
#include <winpr/stream.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
    if (index == 0 && hold_until_made > 0) {
      // Bounded generously: the threads need only be given time, however busy the machine.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (made.load() < hold_until_made && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    in_order = in_order && index == taken && results_[slot] == std::vector<std::uint32_t>(64, index);
    ++taken;
    return index + 1 != stop_at_;
  }
  std::atomic<std::size_t> made{0};
  // The first take waits until this many items are made.
  std::size_t hold_until_made = 0;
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

TEST(DecodeThreads, ThreadsBehindAFullWindowGoOnAndLateOnesClaimNothingOfTheNextRun) {
  threads::DecodeThreads pool(3);
  {
    // The caller holds its first take until every slot is made: the threads find nothing to
    // start and sleep, and must be woken as the caller frees the slots.
    Recorder work(pool.slots(), 0);
    work.hold_until_made = pool.slots();
    pool.run(10 * pool.slots(), work);
    EXPECT_TRUE(work.in_order);
    EXPECT_EQ(work.taken, 10 * pool.slots());
  }
  // Short runs back to back, around the window's size, some stopped early: a thread still
  // between two claims when a run ends must start nothing of the next.
  const std::size_t window = pool.slots();
  for (int round = 0; round < 50; ++round) {
    for (const auto& [count, stop_at] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 0}, {2, 0}, {window - 1, 0}, {window, 0}, {window + 1, 0}, {2 * window + 1, 3}, {window, 1}}) {
      Recorder work(pool.slots(), stop_at);
      pool.run(count, work);
      ASSERT_TRUE(work.in_order) << count;
      ASSERT_EQ(work.taken, stop_at == 0 ? count : stop_at) << count;
      ASSERT_LE(work.made.load(), work.taken + pool.slots());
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

// One command of the writer's case whose region is 256 x 128 and holds `tiles` (each a tile
// block of one of the case's commands, placed at the grid position given).
struct PlacedTile {
  const Bytes* command;
  std::uint16_t x_idx, y_idx;
  bool dropped = false;
};

Bytes one_region(const std::vector<PlacedTile>& tiles) {
  const Bytes& first = *tiles.front().command;
  const std::size_t region = find_block(first, 0xCCC4);
  const std::size_t region_end = region + le32(first, region + 2);
  auto tiles_at = [](const Bytes& data, std::size_t at) {
    return at + 18 + 8 * std::size_t{le16(data, at + 7)} + 5 * std::size_t{data[at + 9]} + 16 * std::size_t{data[at + 10]};
  };
  Bytes body(first.begin() + static_cast<std::ptrdiff_t>(region),
             first.begin() + static_cast<std::ptrdiff_t>(tiles_at(first, region)));
  auto put16 = [](Bytes& b, std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(body, 18 + 4, 256);
  put16(body, 18 + 6, 128);
  for (const PlacedTile& t : tiles) {
    const std::size_t at = tiles_at(*t.command, find_block(*t.command, 0xCCC4));
    Bytes tile(t.command->begin() + static_cast<std::ptrdiff_t>(at),
               t.command->begin() + static_cast<std::ptrdiff_t>(at + le32(*t.command, at + 2)));
    put16(tile, 9, t.x_idx);
    put16(tile, 11, t.y_idx);
    // A quantisation entry the region lacks.
    if (t.dropped) tile[6] = 0xFF;
    body.insert(body.end(), tile.begin(), tile.end());
  }
  put16(body, 12, tiles.size());
  const std::size_t tile_bytes = body.size() - tiles_at(body, 0);
  put16(body, 14, tile_bytes);
  put16(body, 16, tile_bytes >> 16);
  put16(body, 2, body.size());
  put16(body, 4, body.size() >> 16);
  Bytes out(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(region));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(region_end), first.end());
  return out;
}

// Many passes on each tile of one region, round after round across the tiles, so that the
// threads take tiles whose passes must be applied in order; one tile is dropped mid-region and
// decoded afresh.
TEST(DecodeThreads, ProgressivePassesOfOneTileApplyInOrder) {
  const auto cases = test::read_progressive_passes();
  const test::TestPicture surface{256, 128, {}};
  for (const test::Case& c : cases) {
    if (c.passes.size() < 2) continue;
    SCOPED_TRACE(c.name);
    std::vector<PlacedTile> tiles;
    for (const test::Pass& pass : c.passes) {
      for (std::uint16_t slot = 0; slot < 8; ++slot) tiles.push_back({&pass.data, static_cast<std::uint16_t>(slot % 4), static_cast<std::uint16_t>(slot / 4)});
      // Tile 5: dropped after its first pass, later passes refused or ignored, then decoded again.
      if (&pass == &c.passes.front()) tiles.push_back({&pass.data, 1, 1, true});
    }
    tiles.push_back({&c.passes.front().data, 1, 1});
    const Bytes command = one_region(tiles);
    std::array<std::unique_ptr<progressive::ProgressiveDecoder>, 2> decoders;
    std::array<Drawn, 2> drawn_by;
    for (const std::size_t threads : {0u, 4u}) {
      auto& decoder = decoders[threads ? 1 : 0];
      drawn_by[threads ? 1 : 0] = drawn(surface, threads, [&](egfx::TileSink& sink, threads::DecodeThreads& pool) {
        decoder = std::make_unique<progressive::ProgressiveDecoder>();
        decoder->begin_frame();
        auto decoded = progressive::decode_progressive_blocks(*decoder, 1, 256, 128, command, sink, pool);
        return decoded ? std::to_string(*decoded) : decoded.error();
      });
    }
    EXPECT_EQ(drawn_by[0], drawn_by[1]);
    EXPECT_EQ(drawn_by[1].result, "8");
    for (std::size_t slot = 0; slot < 8; ++slot) {
      const auto& stored = *decoders[1]->surface(1)->slots.at(slot);
      const auto& expected = slot == 5 ? c.passes.front().coefficients : c.passes.back().coefficients;
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::equal(stored.coefficients[k].begin(), stored.coefficients[k].end(), expected[k].begin()))
            << "slot " << slot << " component " << k;
      }
    }
  }
}

}  // namespace
}  // namespace rdp_engine
