/*
 * Decodes RemoteFX payloads in which each frame is complete in itself and tile pixels are not
 * carried over to the next. decode_remotefx_tiles walks the blocks and requires a frame begin to
 * be followed by a region, a tile set and a frame end, in that order. The two parsers fill the
 * scratch object with clip rectangles, quantisation tables and tile references, which draw_frame
 * then reads. It decodes the tiles that meet a clip on the pool and writes them to the sink in
 * stream order. The scratch object keeps its buffers between calls, so one object must not serve
 * two calls at once.
 */
#include "rdp_engine/remotefx/remotefx.hpp"

#include "rdp_engine/primitives/primitives.hpp"
#include "../wire/little_endian.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace rdp_engine::remotefx {
namespace {

using wavelet::RlgrMode;

constexpr std::uint16_t sync_block = 0xCCC0;
// From here on the codes mean something else than the same numbers in the progressive codec, where
// 0xCCC1 begins a frame, so the two sets cannot be shared.
constexpr std::uint16_t codec_versions_block = 0xCCC1;
constexpr std::uint16_t channels_block = 0xCCC2;
constexpr std::uint16_t context_block = 0xCCC3;
constexpr std::uint16_t frame_begin_block = 0xCCC4;
constexpr std::uint16_t frame_end_block = 0xCCC5;
constexpr std::uint16_t region_block = 0xCCC6;
constexpr std::uint16_t tile_set_block = 0xCCC7;
constexpr std::uint16_t tile_block = 0xCAC3;
constexpr std::size_t tile_header = 19;

// The wire's quantisation order (LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1) as band indices.
constexpr std::array<std::uint8_t, 10> wire_to_band{9, 7, 6, 8, 4, 3, 5, 1, 0, 2};

using wire::u16;
using wire::u32;
// Saturates instead of wrapping: 65000 + 1000 gives 65535, so a coordinate far to the right cannot
// reappear at the left edge.
std::uint16_t add16(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(std::min(a + b, 65535u)); }

// Block errors concern the sizes and contents of a single block, stream errors mostly the order of
// blocks; to_string puts the kind in front of the text.
GfxDecodeError block_error(std::string text) { return {GfxDecodeError::Kind::Block, std::move(text)}; }
GfxDecodeError stream_error(const char* text) { return {GfxDecodeError::Kind::Stream, text}; }

struct Block {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> body;  // after the block header and any channel header
};

// Relies on the codes from context to tile set being consecutive.
bool has_channel_header(std::uint16_t type) { return type >= context_block && type <= tile_set_block; }

// One block from the front of the data, its length checked against what is left.
std::expected<Block, GfxDecodeError> next_block(std::span<const std::uint8_t>& data) {
  if (data.size() < 6) {
    return std::unexpected(block_error(fmt::format("{} bytes cannot hold a block header", data.size())));
  }
  const std::uint16_t type = u16(data, 0);
  const std::uint32_t length = u32(data, 2);
  // The length counts the header, so a region block of 20 bytes leaves 20 - 8 = 12 for the body.
  // Requiring at least the header's size also keeps the subtraction below from wrapping. On an
  // error the data is not advanced.
  const std::size_t header = has_channel_header(type) ? 8 : 6;
  if (length < header || length > data.size()) {
    return std::unexpected(
        block_error(fmt::format("block 0x{:04X} of {} bytes where {} remain", type, length, data.size())));
  }
  Block block{type, data.subspan(header, length - header)};
  data = data.subspan(length);
  return block;
}

bool is_header(std::uint16_t type) {
  return type == codec_versions_block || type == channels_block || type == context_block;
}

// Holds just the entropy mode, as the rest of a parsed frame lives in the scratch object.
struct Frame {
  RlgrMode mode = RlgrMode::Rlgr1;
};

// Fills the clips for one frame, turning rectangles relative to the destination into surface
// coordinates cut at right and bottom.
std::expected<void, GfxDecodeError> parse_region(const Block& block, RemoteFxScratch& scratch, Rect16 destination,
                                                 std::uint16_t right, std::uint16_t bottom) {
  const auto body = block.body;
  if (body.size() < 3) {
    return std::unexpected(block_error("region shorter than its header"));
  }
  const std::size_t count = u16(body, 1);
  if (body.size() < 3 + count * 8) {
    return std::unexpected(block_error(fmt::format("region of {} bytes cannot hold {} rectangles", body.size(), count)));
  }
  scratch.clips.clear();
  // A region without rectangles means the whole destination, as far as it lies on the surface.
  if (count == 0) {
    scratch.clips.push_back({destination.left, destination.top, right, bottom});
    return {};
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 3 + i * 8;
    // With a destination left of 100, an x of 10 and a width of 50, the clip runs from 110 to 160,
    // and a right limit of 150 cuts it there.
    const std::uint16_t x0 = add16(destination.left, u16(body, at));
    const std::uint16_t y0 = add16(destination.top, u16(body, at + 2));
    const std::uint16_t x1 = add16(x0, u16(body, at + 4));
    const std::uint16_t y1 = add16(y0, u16(body, at + 6));
    // A rectangle wholly beyond the limit ends up with equal edges. It stays in the list, and
    // piece_of finds no overlap with it.
    scratch.clips.push_back({std::min(x0, right), std::min(y0, bottom), std::min(x1, right), std::min(y1, bottom)});
  }
  return {};
}

// Reads the entropy mode, the quantisation tables and the tile references without decoding
// anything. The references are views into the payload, so it must stay in place until the frame is
// drawn.
std::expected<Frame, GfxDecodeError> parse_tile_set(const Block& block, RemoteFxScratch& scratch) {
  const auto body = block.body;
  if (body.size() < 14) {
    return std::unexpected(block_error("tile set shorter than its header"));
  }
  Frame frame;
  // The mode sits in bits 10 to 13: 0x0400 gives 1 for RLGR1 and 0x1000 gives 4 for RLGR3.
  const unsigned entropy = (u16(body, 4) >> 10) & 0x0F;
  if (entropy == 0x01) {
    frame.mode = RlgrMode::Rlgr1;
  } else if (entropy == 0x04) {
    frame.mode = RlgrMode::Rlgr3;
  } else {
    return std::unexpected(block_error(fmt::format("unknown entropy algorithm {}", entropy)));
  }
  const std::size_t quant_count = body[6];
  const std::size_t tile_count = u16(body, 8);
  if (quant_count == 0) {
    return std::unexpected(block_error("tile set without quantization values"));
  }
  if (body.size() < 14 + quant_count * 5) {
    return std::unexpected(block_error("quantization values outside the tile set"));
  }
  // Resizing may keep values from the previous frame, but the loop overwrites all ten bands of
  // each table, since wire_to_band names each index from 0 to 9 once.
  scratch.quants.resize(quant_count);
  for (std::size_t q = 0; q < quant_count; ++q) {
    for (std::size_t v = 0; v < 10; ++v) {
      const std::uint8_t byte = body[14 + q * 5 + v / 2];
      scratch.quants[q][wire_to_band[v]] = static_cast<std::uint8_t>(v % 2 ? byte >> 4 : byte & 0x0F);
    }
  }
  auto tiles = body.subspan(14 + quant_count * 5);
  scratch.tiles.clear();
  for (std::size_t t = 0; t < tile_count; ++t) {
    if (tiles.size() < 6) {
      return std::unexpected(block_error(fmt::format("tile {} of {} outside the tile set", t, tile_count)));
    }
    const std::uint16_t type = u16(tiles, 0);
    const std::uint32_t length = u32(tiles, 2);
    if (type != tile_block) {
      return std::unexpected(block_error(fmt::format("block 0x{:04X} where a tile was expected", type)));
    }
    // Nineteen bytes reach to the end of the third length, so the fixed offsets read below stay
    // within the tile.
    if (length < tile_header || length > tiles.size()) {
      return std::unexpected(block_error(fmt::format("tile {} of {} bytes where {} remain", t, length, tiles.size())));
    }
    TileRef tile;
    tile.quant_index = {tiles[6], tiles[7], tiles[8]};
    tile.x_index = u16(tiles, 9);
    tile.y_index = u16(tiles, 11);
    const std::size_t lengths[3] = {u16(tiles, 13), u16(tiles, 15), u16(tiles, 17)};
    // The components may be shorter than the tile, and the spare bytes are skipped because the
    // loop advances by the tile's own length.
    if (tile_header + lengths[0] + lengths[1] + lengths[2] > length) {
      return std::unexpected(block_error(fmt::format("tile {}'s components outside its {} bytes", t, length)));
    }
    std::size_t at = tile_header;
    for (std::size_t c = 0; c < 3; ++c) {
      tile.components[c] = tiles.subspan(at, lengths[c]);
      at += lengths[c];
    }
    scratch.tiles.push_back(tile);
    tiles = tiles.subspan(length);
  }
  return frame;
}

// Runs on pool threads, reading the shared scratch and writing only to its own workspace and
// output. The table indices are checked here rather than while parsing, so a bad index matters
// only if its tile is actually drawn.
std::expected<void, GfxDecodeError> decode_tile(const RemoteFxScratch& scratch, const TileRef& tile, RlgrMode mode,
                                                TileWorkspace& work, std::uint8_t* bgra) {
  for (const auto index : tile.quant_index) {
    if (index >= scratch.quants.size()) {
      return std::unexpected(stream_error("quantization index out of range"));
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    const Quant& quant = scratch.quants[tile.quant_index[c]];
    // The shift below is the value minus one, so a 0 would wrap to an enormous shift count.
    if (std::find(quant.begin(), quant.end(), 0) != quant.end()) {
      return std::unexpected(GfxDecodeError{GfxDecodeError::Kind::Tile, "a quantization value is 0"});
    }
    auto& plane = work.planes[c];
    wavelet::decode_rlgr(mode, tile.components[c], plane);
    wavelet::decode_ll3_differential(plane, wavelet::STANDARD_BANDS);
    // Dequantisation here shifts in 16 bits, wrapping, as the codec defines it.
    for (std::size_t b = 0; b < wavelet::band_count; ++b) {
      const auto band = wavelet::STANDARD_BANDS[b];
      // A value of 6 shifts by 5, turning 3 into 96. Going through the unsigned type keeps the bit
      // pattern of negatives, so -1 becomes -32.
      const unsigned shift = quant[b] - 1u;
      for (std::size_t i = band.offset; i < band.offset + band.length; ++i) {
        plane[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(plane[i]) << shift);
      }
    }
    wavelet::inverse_dwt_standard(plane, work.wavelet_scratch);
  }
  ycbcr_to_bgra(work.planes[0].data(), work.planes[1].data(), work.planes[2].data(), bgra, wavelet::plane_size);
  return {};
}

// Edges in surface coordinates with right and bottom exclusive, not yet cut to the surface or a
// clip.
struct TilePlace {
  std::uint16_t left, top, right, bottom;
};

// Tile indices count from the destination's corner: index 2 with a destination left of 10 covers
// 138 to 202.
TilePlace place_of(const TileRef& tile, Rect16 destination) {
  const std::uint16_t left = add16(destination.left, std::uint32_t{tile.x_index} * 64);
  const std::uint16_t top = add16(destination.top, std::uint32_t{tile.y_index} * 64);
  return {left, top, add16(left, 64), add16(top, 64)};
}

// The clips already end at the surface's edge, so the overlap with a tile does too.
std::optional<ClipRect> piece_of(const ClipRect& clip, const TilePlace& at) {
  const ClipRect piece{std::max(clip.x0, at.left), std::max(clip.y0, at.top), std::min(clip.x1, at.right),
                       std::min(clip.y1, at.bottom)};
  if (piece.x1 <= piece.x0 || piece.y1 <= piece.y0) return std::nullopt;
  return piece;
}

// The wanted tiles of one frame: decoded on the pool, drawn in order.
class FrameWork final : public threads::OrderedWork {
 public:
  FrameWork(RemoteFxScratch& scratch, const Frame& frame, Rect16 destination, TileSink& sink)
      : scratch_(scratch), frame_(frame), destination_(destination), sink_(sink) {}

  // The index goes through wanted to the tile, while slot picks an output buffer that is reused.
  // The error is therefore written on success as well, or an old one would stick to a good tile.
  void make(std::size_t index, std::size_t slot, std::size_t worker) override {
    DecodedTile& out = scratch_.decoded[slot];
    auto done = decode_tile(scratch_, scratch_.tiles[scratch_.wanted[index]], frame_.mode,
                            scratch_.workspaces[worker], out.bgra.data());
    out.error = done ? std::nullopt : std::optional(done.error());
  }

  bool take(std::size_t index, std::size_t slot) override {
    const DecodedTile& tile = scratch_.decoded[slot];
    // Errors surface in stream order, so the one reported does not depend on which thread finished
    // first. Tiles taken before it have already been written.
    if (tile.error) {
      failure = tile.error;
      return false;
    }
    const TilePlace at = place_of(scratch_.tiles[scratch_.wanted[index]], destination_);
    for (const ClipRect& clip : scratch_.clips) {
      const auto piece = piece_of(clip, at);
      if (!piece) continue;
      // Measured from the tile's uncut corner in rows of 64 × 4 bytes. A piece 5 rows down and 2
      // pixels in starts at 5 × 256 + 2 × 4 = 1288.
      const std::size_t offset = static_cast<std::size_t>(piece->y0 - at.top) * 256 +
                                 static_cast<std::size_t>(piece->x0 - at.left) * 4;
      sink_.write({piece->x0, piece->y0, piece->x1, piece->y1}, std::span(tile.bgra).subspan(offset), 256);
      ++pieces;
    }
    return true;
  }

  std::uint64_t pieces = 0;
  std::optional<GfxDecodeError> failure;

 private:
  RemoteFxScratch& scratch_;
  const Frame& frame_;
  Rect16 destination_;
  TileSink& sink_;
};

// Selects, decodes and draws the tiles of a parsed frame, returning the pieces written or the
// first error met in stream order.
std::expected<std::uint64_t, GfxDecodeError> draw_frame(RemoteFxScratch& scratch, const Frame& frame,
                                                        Rect16 destination, TileSink& sink,
                                                        threads::DecodeThreads& pool) {
  scratch.wanted.clear();
  for (std::size_t t = 0; t < scratch.tiles.size(); ++t) {
    const TilePlace at = place_of(scratch.tiles[t], destination);
    // Tiles that meet no clip are left out before the pool runs, which saves decoding them. The
    // indices ascend, so drawing follows the stream.
    if (std::any_of(scratch.clips.begin(), scratch.clips.end(), [&](const ClipRect& clip) { return piece_of(clip, at); }))
      scratch.wanted.push_back(static_cast<std::uint32_t>(t));
  }
  // Grown before the run because worker and slot numbers index these buffers directly.
  if (scratch.workspaces.size() < pool.workers()) scratch.workspaces.resize(pool.workers());
  if (scratch.decoded.size() < pool.slots()) scratch.decoded.resize(pool.slots());
  FrameWork work(scratch, frame, destination, sink);
  pool.run(scratch.wanted.size(), work);
  if (work.failure) return std::unexpected(*work.failure);
  return work.pieces;
}

}  // namespace

std::string to_string(const GfxDecodeError& error) {
  switch (error.kind) {
    case GfxDecodeError::Kind::Block:
      return "RemoteFX block: " + error.text;
    case GfxDecodeError::Kind::Tile:
      return "RemoteFX tile: " + error.text;
    case GfxDecodeError::Kind::Stream:
      break;
  }
  return "RemoteFX stream: " + error.text;
}

void ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                   std::size_t count) {
  primitives::active().rfx_ycbcr_to_bgra(y, cb, cr, out, count);
}

// Decodes all frames in the data and returns the number of pieces written. An error ends the call
// at once, leaving what earlier frames drew in place.
std::expected<std::uint64_t, GfxDecodeError> decode_remotefx_tiles(RemoteFxScratch& scratch,
                                                                   std::span<const std::uint8_t> data,
                                                                   Rect16 destination, std::uint16_t surface_width,
                                                                   std::uint16_t surface_height, TileSink& sink,
                                                                   threads::DecodeThreads& pool) {
  const std::uint16_t right = std::min(destination.right, surface_width);
  const std::uint16_t bottom = std::min(destination.bottom, surface_height);
  // With no visible area the frames are still parsed, so malformed data is reported all the same,
  // but no tile is decoded.
  const bool empty = right <= destination.left || bottom <= destination.top;
  std::uint64_t pieces = 0;
  // Takes the next block and insists on its type. A block that cannot be read keeps its own error,
  // while a readable one of the wrong type becomes a stream error with the given text.
  auto expect = [&](std::uint16_t type, const char* text) -> std::expected<Block, GfxDecodeError> {
    auto block = next_block(data);
    if (block && block->type != type) {
      return std::unexpected(stream_error(text));
    }
    return block;
  };
  while (!data.empty()) {
    auto block = next_block(data);
    if (!block) {
      return std::unexpected(block.error());
    }
    // Header blocks met on their own between frames are skipped without reading their contents.
    if (is_header(block->type)) {
      continue;
    }
    if (block->type == sync_block) {
      // A sync block must be followed by three header blocks. Only their being headers is checked,
      // so their order is free and a repeated type passes.
      for (int i = 0; i < 3; ++i) {
        // Tested separately so that data ending here counts as a stream error rather than as a
        // block with too few bytes.
        if (data.empty()) {
          return std::unexpected(stream_error("headers cut short"));
        }
        auto header = next_block(data);
        if (!header) {
          return std::unexpected(header.error());
        }
        if (!is_header(header->type)) {
          return std::unexpected(stream_error("unexpected header block"));
        }
      }
      continue;
    }
    if (block->type != frame_begin_block) {
      return std::unexpected(stream_error("unexpected block"));
    }
    auto region = expect(region_block, "a region was expected");
    if (!region) {
      return std::unexpected(region.error());
    }
    if (auto parsed = parse_region(*region, scratch, destination, right, bottom); !parsed) {
      return std::unexpected(parsed.error());
    }
    auto tile_set = expect(tile_set_block, "a tile set was expected");
    if (!tile_set) {
      return std::unexpected(tile_set.error());
    }
    auto frame = parse_tile_set(*tile_set, scratch);
    if (!frame) {
      return std::unexpected(frame.error());
    }
    // The frame end is required before anything is drawn, so a frame that breaks off earlier
    // leaves the surface untouched.
    if (auto end = expect(frame_end_block, "a frame end was expected"); !end) {
      return std::unexpected(end.error());
    }
    if (!empty) {
      auto drawn = draw_frame(scratch, *frame, destination, sink, pool);
      if (!drawn) {
        return std::unexpected(drawn.error());
      }
      pieces += *drawn;
    }
  }
  return pieces;
}

}  // namespace rdp_engine::remotefx
