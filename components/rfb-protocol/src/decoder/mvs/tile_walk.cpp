// Payload headers, the intra op runs and inter codes, and the tile records they leave behind.
#include "tile_walk.hpp"

#include <algorithm>
#include <new>

namespace rfb_protocol::mvs {

namespace {

using decoder::detail::dimensions_overflow;
using decoder::detail::limit_exceeded;
using decoder::detail::malformed;
using framebuffer::Rect;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kInterEndMarker = 0x6D7673;  // "mvs"
constexpr std::uint32_t kIntraEndMarker = 0x6D;      // "m"

Result<void> ensure_records(MultiVariantState& state, std::uint32_t width, std::uint32_t height) {
  // Records survive from payload to payload while the framebuffer size stays the same; any change
  // of size drops them all, since tile indices depend on the width.
  if (state.records_width == width && state.records_height == height && !state.records.empty()) return {};
  // Rounds up so that a partial tile at the edge has a record: a width of 1921 gives 241 tiles.
  // The 64-bit sums keep very large sizes from wrapping before the limit check.
  std::uint64_t tiles_x = (std::uint64_t{width} + 7) / 8;
  std::uint64_t tile_rows = (std::uint64_t{height} + 7) / 8;
  if (tiles_x * tile_rows > kMaxTileRecords) return limit_exceeded("MultiVariant tile records");
  try {
    state.records.assign(tiles_x * tile_rows, TileRecord{});
  } catch (const std::bad_alloc&) {
    return limit_exceeded("MultiVariant tile records");
  }
  // The size is noted after the allocation, so a failed one is not taken for finished on the next
  // call.
  state.records_width = width;
  state.records_height = height;
  state.tiles_x = static_cast<std::uint32_t>(tiles_x);
  return {};
}

// A 0 bit means a run of 1. Otherwise four bits give 2 to 16, and the value 15 announces a longer
// run in one to three bytes, which starts at 17.
Result<std::uint32_t> run_length(BitReader& bits) {
  auto longer = bits.bit();
  if (!longer) return std::unexpected(longer.error());
  if (!*longer) return 1u;
  auto n = bits.read(4);
  if (!n) return std::unexpected(n.error());
  if (*n < 15) return *n + 2;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 3; ++i) {
    auto b = bits.read(8);
    if (!b) return std::unexpected(b.error());
    // The third byte has no continuation flag and gives all eight bits, so the run ends at 4194303
    // + 17 at most. Bytes 0x83 and 0x01 give 3 + 128 = 131, a run of 148.
    if (i == 2) {
      value |= *b << 14;
      break;
    }
    value |= (*b & 0x7F) << (7 * i);
    if ((*b & 0x80) == 0) break;
  }
  return value + 17;
}

// The 64-bit parameters keep the sums from wrapping; touching the right or bottom edge still
// counts as inside.
bool inside(const TileDecoder& d, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  return x + w <= d.framebuffer_width && y + h <= d.framebuffer_height;
}

// A copy whose source lies inside the framebuffer, else a tile index that does not fit.
Result<TileOperation> checked_copy(const TileDecoder& d, const Rect& destination, std::uint64_t sx, std::uint64_t sy) {
  if (!inside(d, sx, sy, destination.width, destination.height) ||
      !inside(d, destination.x, destination.y, destination.width, destination.height))
    return malformed("MultiVariant tile index");
  return TileOperation{TileOperation::Copy{destination, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)}};
}

Result<TileOperation> from_cache(MultiVariantState& state, const Rect& tile, std::uint64_t index) {
  // The entries are allocated on first need, so a session that never uses the cache does not pay
  // for them.
  if (!state.cache.ensure()) return limit_exceeded("MultiVariant coefficient cache");
  auto block = state.cache.load(index);
  // An entry that is not there is no error: the tile is left as it stands and the walk goes on.
  if (!block) return TileOperation{TileOperation::Nothing{}};
  return TileOperation{TileOperation::WriteReconstructed{tile, reconstruct(*block, state.quantization)}};
}

Result<std::uint64_t> next_cache_index(const MultiVariantState& state) {
  // There is no next entry before one has been used. The index is not wrapped here, so entry 64999
  // is followed by 65000 and the answer is left to load.
  auto last = state.cache.last_used();
  if (!last) return dimensions_overflow();
  return std::uint64_t{*last} + 1;
}

Result<TileOperation> intra_tile(TileDecoder& d, MultiVariantState& state, Tile& scratch, const Rect& tile,
                                 std::uint64_t index) {
  TileRecord& record = state.records[index];
  // The stamp tells inter_tile which intra update last drew this tile. The old reference is
  // dropped here, and the two copying ops set a new one.
  record.stamp = state.intra_updates;
  record.has_reference = false;
  // One op covers a whole run of tiles, so its bits are read just when the last run is used up.
  // run_length returns at least 1, which keeps the decrement below from wrapping.
  if (d.run_left == 0) {
    auto op = d.ops.read(3);
    if (!op) return std::unexpected(op.error());
    auto run = run_length(d.ops);
    if (!run) return std::unexpected(run.error());
    d.op = static_cast<std::uint8_t>(*op);
    d.run_left = *run;
  }
  --d.run_left;
  // Moved on for each tile whatever its op, so a copy at the start of a row takes the last tile of
  // the row above within the rectangle.
  auto previous = d.previous_tile;
  d.previous_tile = std::pair{tile.x, tile.y};

  switch (d.op) {
    case 0:
      return TileOperation{TileOperation::Fill{tile, kWhite}};
    case 1: {
      // The first tile of a rectangle has nothing decoded before it.
      if (!previous) return malformed("MultiVariant tile index");
      auto copy = checked_copy(d, tile, previous->first, previous->second);
      if (!copy) return copy;
      // Record 0 has no record before it, so it gets no reference, and the subtraction cannot go
      // below zero.
      record.has_reference = index != 0;
      record.reference = index - (index != 0 ? 1 : 0);
      record.source_x = static_cast<std::uint16_t>(previous->first);
      record.source_y = static_cast<std::uint16_t>(previous->second);
      return copy;
    }
    case 2: {
      // The top row has nothing above it. The check also keeps both tile.y - 8 and index - tiles_x
      // from wrapping.
      if (tile.y < 8) return malformed("MultiVariant upper-tile copy");
      auto copy = checked_copy(d, tile, tile.x, tile.y - 8);
      if (!copy) return copy;
      record.has_reference = true;
      record.reference = index - state.tiles_x;
      record.source_x = static_cast<std::uint16_t>(tile.x);
      record.source_y = static_cast<std::uint16_t>(tile.y - 8);
      return copy;
    }
    case 3:
      if (auto r = bilevel_tile(d.data, kWhite, kBlack, scratch); !r) return std::unexpected(r.error());
      return TileOperation{TileOperation::WriteScratch{tile}};
    case 4:
      if (auto r = colour_tile(d.data, d.colours, scratch); !r) return std::unexpected(r.error());
      return TileOperation{TileOperation::WriteScratch{tile}};
    case 5:
      // The decoded block is left in d.intra.previous, from which the samples are then rebuilt
      // with the session's current tables.
      if (auto r = decode_intra_coefficients(d.data, d.intra, state.records, index); !r)
        return std::unexpected(r.error());
      return TileOperation{
          TileOperation::WriteReconstructed{tile, reconstruct(d.intra.previous, state.quantization)}};
    case 6: {
      auto entry = d.data.read(16);
      if (!entry) return std::unexpected(entry.error());
      return from_cache(state, tile, *entry);
    }
    // An op has three bits, so this is op 7: the entry after the one last used, with no index in
    // the stream.
    default: {
      auto entry = next_cache_index(state);
      if (!entry) return std::unexpected(entry.error());
      return from_cache(state, tile, *entry);
    }
  }
}

Result<TileOperation> inter_tile(TileDecoder& d, MultiVariantState& state, const Rect& tile, std::uint64_t index) {
  auto code = d.ops.read(2);
  if (!code) return std::unexpected(code.error());
  TileRecord& record = state.records[index];
  switch (*code) {
    case 0:
      return TileOperation{TileOperation::Nothing{}};
    case 1: {
      // A refinement adds to the coefficients kept by an earlier update, so there must be some.
      // The record is passed read-only: a second refinement starts from the same stored bytes, not
      // from the result of the first.
      if (!record.has_coefficients) return malformed("MultiVariant refinement without coefficients");
      auto block = decode_refinement(d.ops, record, d.selectors);
      if (!block) return std::unexpected(block.error());
      if (!state.cache.ensure()) return limit_exceeded("MultiVariant coefficient cache");
      // Storing the block lets later tiles name it through the cache.
      state.cache.store(*block);
      return TileOperation{TileOperation::WriteReconstructed{tile, reconstruct(*block, state.quantization)}};
    }
    case 2: {
      // The bounds test must come before the lookup. Equal stamps mean that both tiles were last
      // drawn by the same intra update; if this tile has stamp 7 and its source was redrawn in
      // update 8, nothing is copied.
      bool same_update = record.has_reference && record.reference < state.records.size() &&
                         state.records[record.reference].stamp == record.stamp;
      if (!same_update) return TileOperation{TileOperation::Nothing{}};
      return checked_copy(d, tile, record.source_x, record.source_y);
    }
    default: {
      auto next = d.ops.bit();
      if (!next) return std::unexpected(next.error());
      std::uint64_t entry = 0;
      // A 1 bit takes the entry after the last one used, which saves the 16 bits of an explicit
      // index.
      if (*next) {
        auto i = next_cache_index(state);
        if (!i) return std::unexpected(i.error());
        entry = *i;
      } else {
        auto i = d.ops.read(16);
        if (!i) return std::unexpected(i.error());
        entry = *i;
      }
      return from_cache(state, tile, entry);
    }
  }
}

}  // namespace

Result<ParsedPayload> parse_payload(MultiVariantState& state, const Rect& rect, std::uint32_t width,
                                    std::uint32_t height) {
  // Comes before the payload is looked at, so a change of framebuffer size resets the records even
  // if the payload is then refused.
  if (auto r = ensure_records(state, width, height); !r) return std::unexpected(r.error());
  std::span<const std::uint8_t> p = state.payload;
  if (p.empty()) return malformed("empty MultiVariant payload");
  TileDecoder d;
  d.rect = rect;
  d.framebuffer_width = width;
  d.framebuffer_height = height;
  switch (p[0]) {
    case 0: {
      if (p.size() < 7) return malformed("MultiVariant intra header");
      // A big-endian 24-bit byte offset from the start of the payload to the tile data. It may not
      // point into the six header bytes or past the end.
      std::uint32_t offset = (std::uint32_t{p[3]} << 16) | (std::uint32_t{p[4]} << 8) | p[5];
      if (offset < 6 || offset >= p.size()) return malformed("MultiVariant stream offset");
      // Counted once the header has passed its checks, so a refused header does not alter the
      // stamps to come.
      ++state.intra_updates;
      d.kind = TileDecoder::Kind::Intra;
      d.selectors = {p[1], p[2]};
      d.intra.selectors = d.selectors;
      // Ops and tile data are two streams read side by side. The ops begin at bit 49, one bit into
      // byte 6.
      d.ops = BitReader(p, 49);
      d.data = BitReader(p, std::uint64_t{offset} * 8);
      return d;
    }
    case 1:
      if (p.size() < 4) return malformed("MultiVariant inter header");
      d.kind = TileDecoder::Kind::Inter;
      d.selectors = {p[1], p[2]};
      // Inter payloads have a single stream, starting right after the type byte and the two
      // selectors.
      d.ops = BitReader(p, 24);
      return d;
    case 2:
      // One type byte and two tables of 64 bytes. The exact length is what makes the fixed-size
      // subspans below valid.
      if (p.size() != 129) return malformed("MultiVariant quantization update length");
      set_quantization(state.quantization.luminance, p.subspan<1, 64>());
      set_quantization(state.quantization.chrominance, p.subspan<65, 64>());
      return QuantizationDone{};
    default:
      return malformed("MultiVariant update type");
  }
}

Result<TileOperation> next_tile(TileDecoder& d, MultiVariantState& state, Tile& scratch) {
  if (d.finished) return TileOperation{TileOperation::Done{}};
  if (d.rect.width == 0 || d.rect.height == 0 || d.tile_y >= d.rect.height) {
    // Set before the marker is read, so any further call returns Done without reading again.
    d.finished = true;
    // The marker closes the stream read last: eight bits after the tile data for intra, 24 bits
    // after the codes for inter. A mismatch shows that the tiles did not use up the bits as
    // expected.
    if (d.kind == TileDecoder::Kind::Intra) {
      auto marker = d.data.read(8);
      if (!marker) return std::unexpected(marker.error());
      if (*marker != kIntraEndMarker) return malformed("MultiVariant intra end marker");
    } else {
      auto marker = d.ops.read(24);
      if (!marker) return std::unexpected(marker.error());
      if (*marker != kInterEndMarker) return malformed("MultiVariant end marker");
    }
    return TileOperation{TileOperation::Done{}};
  }
  std::uint64_t x = std::uint64_t{d.rect.x} + d.tile_x;
  std::uint64_t y = std::uint64_t{d.rect.y} + d.tile_y;
  if (x > 65535 || y > 65535) return dimensions_overflow();
  // Tiles at the right and bottom edge are cut to the rectangle: a width of 20 gives 8, 8 and 4.
  Rect tile{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), std::min(8u, d.rect.width - d.tile_x),
            std::min(8u, d.rect.height - d.tile_y)};
  // Records follow the framebuffer's own grid, not the rectangle, so a tile at x = 12 uses the
  // record of column 1.
  std::uint64_t index = x / 8 + (y / 8) * state.tiles_x;
  if (index >= state.records.size()) return malformed("MultiVariant tile index");
  // The position moves on before the tile is decoded; `tile` and `index` already hold the values
  // for this one.
  d.tile_x += 8;
  if (d.tile_x >= d.rect.width) {
    d.tile_x = 0;
    d.tile_y += 8;
  }
  if (d.kind == TileDecoder::Kind::Intra) return intra_tile(d, state, scratch, tile, index);
  return inter_tile(d, state, tile, index);
}

}  // namespace rfb_protocol::mvs
