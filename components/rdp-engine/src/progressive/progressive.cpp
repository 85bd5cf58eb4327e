/*
 * Decodes RemoteFX progressive payloads into tiles whose coefficients stay stored per surface, so
 * that later passes can refine them. decode_progressive_blocks reads one region at a time into
 * lists held by the decoder, then splits the work in two. The accounting half runs serially in
 * stream order: it checks each tile block, creates or drops tiles and chains the accepted passes
 * to their tile. The applying half, RegionWork, runs those chains on pool threads and writes the
 * changed tiles to the sink in order. An upgrade builds on coefficients left by an earlier pass,
 * so accounting has to come before applying.
 */
#include "rdp_engine/progressive/progressive.hpp"

#include "rdp_engine/primitives/primitives.hpp"
#include "../wire/little_endian.hpp"

#include <logging/log.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rdp_engine::progressive {
namespace {

constexpr std::string_view log_target = "rdp_engine::progressive";

constexpr std::uint16_t sync_block = 0xCCC0;
constexpr std::uint16_t frame_begin_block = 0xCCC1;
constexpr std::uint16_t frame_end_block = 0xCCC2;
constexpr std::uint16_t context_block = 0xCCC3;
constexpr std::uint16_t region_block = 0xCCC4;
constexpr std::uint16_t tile_simple_block = 0xCCC5;
constexpr std::uint16_t tile_first_block = 0xCCC6;
constexpr std::uint16_t tile_upgrade_block = 0xCCC7;

using wire::u16;
using wire::u32;

// Five bytes of nibbles: LL3, HL3, LH3, HH3, HL2, LH2, HH2, HL1, LH1, HH1 as band indices.
ComponentQuant unpack_quant(const std::uint8_t* bytes) {
  // Nibbles are read low half first. With a first byte of 0x76, v = 0 stores 6 in band 9 (LL3) and
  // v = 1 stores 7 in band 6 (HL3).
  static constexpr std::array<std::uint8_t, 10> band{9, 6, 7, 8, 3, 4, 5, 0, 1, 2};
  ComponentQuant quant{};
  for (std::size_t v = 0; v < 10; ++v) {
    const std::uint8_t byte = bytes[v / 2];
    quant[band[v]] = static_cast<std::uint8_t>(v % 2 ? byte >> 4 : byte & 0x0F);
  }
  return quant;
}

// The layout decides where each band lies in a plane. The passes that build on a stored tile must
// therefore use the layout it was first decoded with, which the accounting functions enforce with
// LayoutMismatch.
const wavelet::BandLayout& layout_of(bool reduce_extrapolate) {
  return reduce_extrapolate ? wavelet::REDUCE_EXTRAPOLATE_BANDS : wavelet::STANDARD_BANDS;
}

// Rounds up, so a partly covered column or row still gets a tile: 64 gives 1, 65 gives 2 and 0
// gives 0. The unsigned constants keep the sum in 32 bits, so 65535 gives 1024 rather than
// wrapping.
std::uint16_t tiles_across(std::uint16_t size) { return static_cast<std::uint16_t>((size + 63u) / 64u); }

}  // namespace

// The switch has no default, which lets a compiler warn when a new code is added. StoreFull leaves
// the switch, so the last line also serves as the return for all other values.
std::string to_string(const ProgressiveError& error) {
  using Code = ProgressiveError::Code;
  switch (error.code) {
    case Code::OutsideGrid:
      return "tile outside the surface's grid";
    case Code::QuantIndexOutOfRange:
      return "quantization index beyond the region's table";
    case Code::QualityOutOfRange:
      return "quality beyond the region's progressive table";
    case Code::QuantValueTooSmall:
      return "quantization value below " + std::to_string(min_quant_value);
    case Code::DifferenceWithoutTile:
      return "difference tile without a decoded tile";
    case Code::LayoutMismatch:
      return "wavelet layout differs from the tile's first pass";
    case Code::BitPosRaised:
      return "upgrade pass raises a band's BitPos";
    case Code::StoreFull:
      break;
  }
  return "the tile store is full";
}

// Turns a tile's three table indices and its quality into the actual values, checking each index
// against the region's tables before it is used. Both accounting functions call this before they
// change a tile, so a bad index leaves the stored state as it was.
std::expected<ResolvedQuant, ProgressiveError> resolve_tile_quant(const RegionTables& tables,
                                                                  const std::array<std::uint8_t, 3>& indices,
                                                                  std::uint8_t quality) {
  ResolvedQuant resolved;
  for (std::size_t c = 0; c < 3; ++c) {
    if (indices[c] >= tables.quants.size()) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::QuantIndexOutOfRange});
    }
    resolved.quant[c] = tables.quants[indices[c]];
    for (const auto value : resolved.quant[c]) {
      if (value < min_quant_value) {
        return std::unexpected(ProgressiveError{ProgressiveError::Code::QuantValueTooSmall});
      }
    }
  }
  // 255 stands for a tile without a progressive table and skips the lookup. Other values are plain
  // indices: with two tables, 0 and 1 pass and 2 is QualityOutOfRange.
  if (quality != 255) {
    if (quality >= tables.progressive.size()) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::QualityOutOfRange});
    }
    resolved.progressive = tables.progressive[quality];
  }
  return resolved;
}

namespace {
// Tiles stored by every store of the process, and the most at once.
std::atomic<std::uint64_t> process_tiles{0};
std::atomic<std::uint64_t> process_peak{0};
}  // namespace

// Relaxed order is enough because the figure stands alone: no other memory is read on the strength
// of it.
std::uint64_t peak_stored_tiles() { return process_peak.load(std::memory_order_relaxed); }

// Returns the slot's tile, creating it if needed. An existing tile comes back with its
// coefficients untouched and is not counted again, so a full store still serves tiles it already
// holds; only a new one gets nullptr.
ProgressiveTile* TileStore::ensure(SurfaceTiles& grid, std::size_t slot) {
  auto& tile = grid.slots[slot];
  if (!tile) {
    if (stored_ >= max_tiles_) {
      return nullptr;
    }
    tile = std::make_unique<ProgressiveTile>();
    ++stored_;
    const std::uint64_t now = process_tiles.fetch_add(1, std::memory_order_relaxed) + 1;
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once this
    // thread has stored its value or another has stored a higher one. With now = 5 and peak = 3,
    // if another thread sets 7 first, the exchange fails, peak becomes 7 and the loop stops.
    for (std::uint64_t peak = process_peak.load(std::memory_order_relaxed);
         now > peak && !process_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed);) {
    }
  }
  return tile.get();
}

// Tiles have to leave through here, since resetting a slot directly would leave both counts too
// high and the store would fill up early. An empty slot is left alone, so a second release does
// not count twice.
void TileStore::release(SurfaceTiles& grid, std::size_t slot) {
  if (grid.slots[slot]) {
    grid.slots[slot].reset();
    --stored_;
    process_tiles.fetch_sub(1, std::memory_order_relaxed);
  }
}

// Empties the slots but keeps their number, so the grid's dimensions still match afterwards.
void TileStore::release_all(SurfaceTiles& grid) {
  for (std::size_t slot = 0; slot < grid.slots.size(); ++slot) {
    release(grid, slot);
  }
}

namespace {

// Has to be asked before slot_of. In a grid of 2 columns, x_idx 2 in row 0 would compute slot 2,
// which is the first tile of row 1.
bool inside(const SurfaceTiles& grid, const TileBlock& block) {
  return block.x_idx < grid.columns && block.y_idx < grid.rows;
}

// Row by row: with 30 columns, the tile at x 5, y 2 is slot 65.
std::size_t slot_of(const SurfaceTiles& grid, const TileBlock& block) {
  return std::size_t{block.y_idx} * grid.columns + block.x_idx;
}

}  // namespace

// The serial half of a simple or first pass. It checks the block, finds or creates the tile and
// records the new layout and progressive values, but decodes no coefficients; the returned values
// are what apply_pass needs for that. Each error returns before the tile is written to.
std::expected<ResolvedQuant, ProgressiveError> account_pass(TileStore& store, SurfaceTiles& grid,
                                                            const RegionTables& tables, const TileBlock& block) {
  if (!inside(grid, block)) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::OutsideGrid});
  }
  // A simple tile counts as 255 whatever its quality field holds, so no progressive table is
  // looked up for it.
  const std::uint8_t quality = block.kind == TileBlock::Kind::Simple ? 255 : block.quality;
  auto resolved = resolve_tile_quant(tables, block.quant_index, quality);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  const std::size_t slot = slot_of(grid, block);
  ProgressiveTile* tile = grid.slots[slot].get();
  // A difference is added to existing coefficients, so it needs a decoded tile in the same layout.
  // A full pass overwrites them, so it may create the tile or switch its layout.
  if (block.difference) {
    if (!tile) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::DifferenceWithoutTile});
    }
    if (tile->reduce_extrapolate != block.reduce_extrapolate) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::LayoutMismatch});
    }
  } else {
    tile = store.ensure(grid, slot);
    if (!tile) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::StoreFull});
    }
    tile->reduce_extrapolate = block.reduce_extrapolate;
  }
  // Recorded now rather than when the coefficients are decoded, because an upgrade later in the
  // same region is checked against these values before any decoding has run.
  tile->progressive = resolved->progressive;
  tile->updated = true;
  return resolved;
}

// The applying half of a simple or first pass; it touches only the given tile and scratch, so
// threads with different tiles and scratch do not meet. The order matters: the entropy decoder
// fills the plane, the LL3 differences are summed, the signs are recorded from the still quantised
// values, and only then are the values scaled. Those signs are what apply_upgrade later hands to
// refine_band.
void apply_pass(ProgressiveTile& tile, const TileBlock& block, const ResolvedQuant& quant, DecodedPass& scratch) {
  const auto& layout = layout_of(block.reduce_extrapolate);
  for (std::size_t c = 0; c < 3; ++c) {
    // A first pass decodes in place; a difference beside the tile, to be added.
    auto& plane = block.difference ? scratch.planes[c] : tile.coefficients[c];
    ComponentQuant progressive{};
    // The progressive values are one flat list of thirty, ten bands for each component in turn:
    // band 3 of component 1 is entry 13.
    std::copy_n(quant.progressive.begin() + c * 10, 10, progressive.begin());
    wavelet::decode_rlgr_coefficients(block.data[c], plane);
    wavelet::decode_ll3_differential(plane, layout);
    wavelet::record_signs(plane, tile.signs[c]);
    wavelet::dequantise(plane, layout, quant.quant[c], progressive);
    if (block.difference) {
      // The sum is formed as int and saturates, so 32000 + 1000 becomes 32767 instead of wrapping
      // to a negative coefficient.
      for (std::size_t i = 0; i < wavelet::plane_size; ++i) {
        tile.coefficients[c][i] =
            static_cast<std::int16_t>(std::clamp(tile.coefficients[c][i] + plane[i], -32768, 32767));
      }
    }
  }
}

// The serial half of an upgrade, with three outcomes: an error, for which the region loop drops
// the tile; an empty optional, meaning there is nothing to refine and no failure; or the bit
// counts and shifts for apply_upgrade.
std::expected<std::optional<UpgradeSteps>, ProgressiveError> account_upgrade(SurfaceTiles& grid,
                                                                             const RegionTables& tables,
                                                                             const TileBlock& block) {
  if (!inside(grid, block)) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::OutsideGrid});
  }
  ProgressiveTile* tile = grid.slots[slot_of(grid, block)].get();
  // An upgrade may arrive for a tile that was dropped earlier or not sent at all. It is skipped
  // with a debug line, not reported as an error.
  if (!tile) {
    logging::debug(log_target, "progressive upgrade of a tile never decoded",
                   {{"x_idx", block.x_idx}, {"y_idx", block.y_idx}});
    return std::nullopt;
  }
  if (tile->reduce_extrapolate != block.reduce_extrapolate) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::LayoutMismatch});
  }
  auto resolved = resolve_tile_quant(tables, block.quant_index, block.quality);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  const ProgressiveQuant& fresh = resolved->progressive;
  // All thirty values are compared before any is used. The unsigned subtraction in the next loop
  // relies on this, as a raised value would wrap to a huge bit count.
  for (std::size_t b = 0; b < fresh.size(); ++b) {
    if (tile->progressive[b] < fresh[b]) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::BitPosRaised});
    }
  }
  // An upgrade delivers the bits between the old and the new progressive value. With a quant of 6,
  // an old value of 4 and a fresh one of 1, num_bits is 3, bitpos is 6 + 1 = 7 and the shift is 6.
  // The caps keep both results within their ranges before they are narrowed to a byte.
  UpgradeSteps steps;
  for (std::size_t b = 0; b < fresh.size(); ++b) {
    const unsigned num_bits = tile->progressive[b] - fresh[b];
    const unsigned bitpos = std::min(unsigned{resolved->quant[b / 10][b % 10]} + fresh[b], 255u);
    steps.num_bits[b] = static_cast<std::uint8_t>(std::min(num_bits, 15u));
    steps.shifts[b] = static_cast<std::uint8_t>(bitpos > 0 ? bitpos - 1 : 0);
  }
  // The next upgrade in the same region measures from here: going from 4 to 1 and then to 0 yields
  // 3 bits and then 1, even though neither pass has been applied yet.
  tile->progressive = fresh;
  tile->updated = true;
  return steps;
}

// The applying half of an upgrade. Each component has two streams, and both readers carry on from
// band to band, so the bands must be refined in index order; a different order would give each
// band another band's bits.
void apply_upgrade(ProgressiveTile& tile, const TileBlock& block, const UpgradeSteps& steps) {
  const auto& layout = layout_of(block.reduce_extrapolate);
  for (std::size_t c = 0; c < 3; ++c) {
    wavelet::SrlReader srl(block.data[c]);
    wavelet::RawBitReader raw(block.raw[c]);
    for (std::size_t band = 0; band < wavelet::band_count; ++band) {
      const std::size_t b = c * 10 + band;
      // A band with no new bits leaves the readers where they are, so the next refined band starts
      // exactly where the last one stopped.
      if (steps.num_bits[b] == 0) {
        continue;
      }
      wavelet::refine_band(tile.coefficients[c], tile.signs[c], layout, band, steps.num_bits[b], steps.shifts[b], srl,
                           raw);
    }
  }
}

// Both halves of a simple or first pass for a single tile, without the pool. On an error the
// stored tile is not released here, unlike in the region loop of decode_progressive_blocks.
std::expected<void, ProgressiveError> decode_progressive_tile(TileStore& store, SurfaceTiles& grid,
                                                              const RegionTables& tables, DecodedPass& scratch,
                                                              const TileBlock& block) {
  auto quant = account_pass(store, grid, tables, block);
  if (!quant) {
    return std::unexpected(quant.error());
  }
  // The slot can be dereferenced because a successful account_pass leaves a tile in it.
  apply_pass(*grid.slots[slot_of(grid, block)], block, *quant, scratch);
  return {};
}

// The upgrade counterpart of decode_progressive_tile. An upgrade for a tile that does not exist
// also returns success, having changed nothing.
std::expected<void, ProgressiveError> upgrade_progressive_tile(SurfaceTiles& grid, const RegionTables& tables,
                                                               const TileBlock& block) {
  auto steps = account_upgrade(grid, tables, block);
  if (!steps) {
    return std::unexpected(steps.error());
  }
  if (*steps) {
    apply_upgrade(*grid.slots[slot_of(grid, block)], block, **steps);
  }
  return {};
}

// Converts a whole tile at once through the active primitives. BGRA takes four bytes a pixel, so
// out must hold four times plane_size bytes.
void ycbcr_to_bgra_bt601(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out) {
  primitives::active().bt601_ycbcr_to_bgra(y, cb, cr, out, wavelet::plane_size);
}

namespace {

// The reverse of slot_of, in pixels and cut to the surface. With 3 columns and a width of 150,
// slot 5 starts at left 128, top 64 and ends at 150 rather than 192. The sums are made in 32 bits
// because left + 64 can pass 65535 at the far edge.
Rect16 tile_rect(const SurfaceTiles& grid, std::size_t slot) {
  const auto left = static_cast<std::uint16_t>(slot % grid.columns * 64);
  const auto top = static_cast<std::uint16_t>(slot / grid.columns * 64);
  return {left, top, static_cast<std::uint16_t>(std::min<std::uint32_t>(left + 64u, grid.width)),
          static_cast<std::uint16_t>(std::min<std::uint32_t>(top + 64u, grid.height))};
}

// The overlap of two rectangles whose right and bottom edges are exclusive. Ones that merely
// touch, such as a right of 64 against a left of 64, have none.
std::optional<Rect16> piece_of(const Rect16& rect, const Rect16& tile) {
  const Rect16 piece{std::max(rect.left, tile.left), std::max(rect.top, tile.top), std::min(rect.right, tile.right),
                     std::min(rect.bottom, tile.bottom)};
  if (piece.right <= piece.left || piece.bottom <= piece.top) return std::nullopt;
  return piece;
}

}  // namespace

// A region's tiles: each one's pending passes applied and, if it meets the region, reconstructed
// on any thread; drawn in order.
class RegionWork final : public threads::OrderedWork {
 public:
  // Keeps references only, so the decoder's lists and the grid must stay unchanged while the pool
  // runs.
  RegionWork(ProgressiveDecoder& decoder, SurfaceTiles& grid, TileSink& sink)
      : decoder_(decoder), grid_(grid), sink_(sink) {}

  // Runs on a pool thread. Here slot picks a result buffer and worker a workspace, while item.slot
  // is the tile's place in the grid. The work list holds each grid slot at most once, so no two
  // calls share a tile and the tiles need no lock.
  void make(std::size_t index, std::size_t slot, std::size_t worker) override {
    const auto& item = decoder_.work_[index];
    ProgressiveTile& tile = *grid_.slots[item.slot];
    auto& work = decoder_.workspaces_[worker];
    // Follows the tile's chain in the order its blocks arrived, so a first pass is in place before
    // the upgrades that refine it.
    for (std::uint32_t p = tile.first_pending; p != ProgressiveTile::no_pending;) {
      const auto& pending = decoder_.pending_[p];
      const TileBlock& block = decoder_.blocks_[pending.block];
      if (block.kind == TileBlock::Kind::Upgrade) {
        apply_upgrade(tile, block, pending.steps);
      } else {
        apply_pass(tile, block, pending.quant, work.pass);
      }
      p = pending.next;
    }
    // The links are indices into a list that is cleared for the next region, so they must not
    // outlive this one.
    tile.first_pending = tile.last_pending = ProgressiveTile::no_pending;
    // A tile outside the region's rectangles still had its passes applied above, since later
    // passes and later drawing build on them.
    if (!item.draw) return;
    auto& planes = work.pass.planes;
    for (std::size_t c = 0; c < 3; ++c) {
      // Reconstruction works in place, so it gets a copy and the stored coefficients stay ready
      // for further upgrades. The planes may have served as difference scratch above, but that
      // content is finished with by now.
      planes[c] = tile.coefficients[c];
      if (tile.reduce_extrapolate) {
        wavelet::reconstruct_reduce_extrapolate(planes[c], work.scratch);
      } else {
        wavelet::inverse_dwt_standard(planes[c], work.scratch);
      }
    }
    ycbcr_to_bgra_bt601(planes[0].data(), planes[1].data(), planes[2].data(), decoder_.results_[slot].pixels.data());
  }

  // Writes a finished tile once for each rectangle it meets. Where rectangles overlap, the shared
  // pixels are written again and count as another piece.
  bool take(std::size_t index, std::size_t slot) override {
    const auto& item = decoder_.work_[index];
    if (!item.draw) return true;
    const auto& result = decoder_.results_[slot];
    const Rect16 tile = tile_rect(grid_, item.slot);
    for (const Rect16& rect : decoder_.rects_) {
      const auto piece = piece_of(rect, tile);
      if (!piece) continue;
      // Pixels lie in rows of 64 × 4 = 256 bytes, counted from the tile's own corner. A piece at
      // left 70, top 3 of a tile at left 64, top 0 starts at 3 × 256 + 6 × 4 = 792.
      const std::size_t offset = static_cast<std::size_t>(piece->top - tile.top) * 256u +
                                 static_cast<std::size_t>(piece->left - tile.left) * 4u;
      sink_.write(*piece, std::span(result.pixels).subspan(offset), 256);
      ++pieces;
    }
    return true;
  }

  // Rectangle pieces handed to the sink, read once the pool has finished the region.
  std::uint64_t pieces = 0;

 private:
  ProgressiveDecoder& decoder_;
  SurfaceTiles& grid_;
  TileSink& sink_;
};

// Forgets which tiles changed, on all surfaces. From then on decode_progressive_blocks no longer
// clears the flags itself, so a frame may span several calls; the caller has to call this before
// each new frame, or tiles of the previous one are drawn again.
void ProgressiveDecoder::begin_frame() {
  frame_seen_ = true;
  for (auto& [id, grid] : surfaces_) {
    for (auto& tile : grid.slots) {
      if (tile) {
        tile->updated = false;
      }
    }
  }
}

// The tiles are released before the entry is erased, since erasing alone would destroy them
// without lowering the counts. An unknown id is ignored.
void ProgressiveDecoder::discard_surface(std::uint16_t id) {
  if (auto found = surfaces_.find(id); found != surfaces_.end()) {
    store_.release_all(found->second);
    surfaces_.erase(found);
  }
}

// Looks up without creating an entry, unlike the indexing in decode_progressive_blocks, and gives
// nullptr for an unknown id.
const SurfaceTiles* ProgressiveDecoder::surface(std::uint16_t id) const {
  const auto found = surfaces_.find(id);
  return found == surfaces_.end() ? nullptr : &found->second;
}

// Returns the number of pieces written, or a message for the first malformed block. A failure
// undoes nothing: regions before it have been drawn, and the tiles keep the passes applied so far.
std::expected<std::uint64_t, std::string> decode_progressive_blocks(ProgressiveDecoder& decoder, std::uint16_t id,
                                                                    std::uint16_t width, std::uint16_t height,
                                                                    std::span<const std::uint8_t> data,
                                                                    TileSink& sink, threads::DecodeThreads& pool) {
  // Buffers only grow here, so they are reused between calls. The worker and slot numbers given to
  // RegionWork index them directly, so this has to come before the pool runs.
  if (decoder.workspaces_.size() < pool.workers()) decoder.workspaces_.resize(pool.workers());
  if (decoder.results_.size() < pool.slots()) decoder.results_.resize(pool.slots());
  auto& grid = decoder.surfaces_[id];
  // A new surface has no slots yet, and a resized one cannot keep its tiles because slot numbers
  // depend on the column count. The old tiles are released before the slots are cleared, so that
  // the store's count stays right.
  if (grid.slots.empty() || grid.width != width || grid.height != height) {
    decoder.store_.release_all(grid);
    grid.width = width;
    grid.height = height;
    grid.columns = tiles_across(width);
    grid.rows = tiles_across(height);
    grid.slots.clear();
    grid.slots.resize(std::size_t{grid.columns} * grid.rows);
  }
  // Without begin_frame, each call counts as a frame of its own and draws only what it changes
  // itself.
  if (!decoder.frame_seen_) {
    for (auto& tile : grid.slots) {
      if (tile) {
        tile->updated = false;
      }
    }
  }
  using Fail = std::unexpected<std::string>;
  std::uint64_t count = 0;
  // Starts out false for each call, so a payload must hold a frame begin ahead of its regions for
  // them to be decoded.
  bool in_frame = false;
  while (!data.empty()) {
    if (data.size() < 6) {
      return Fail("block header cut short");
    }
    const std::uint16_t type = u16(data, 0);
    const std::uint32_t length = u32(data, 2);
    // The length includes the six header bytes. Rejecting anything shorter also guarantees
    // progress, as a length of 0 would leave the loop on the same block for good.
    if (length < 6) {
      return Fail("block shorter than its header");
    }
    if (length > data.size()) {
      return Fail("block longer than the payload");
    }
    if (type < sync_block || type > tile_upgrade_block) {
      return Fail("unknown block type");
    }
    const auto block = data.first(length);
    // The block is stepped over before it is examined, so each case can simply continue.
    data = data.subspan(length);
    switch (type) {
      case sync_block:
        // The length is tested first, so the reads behind it stay within the block.
        if (length < 12 || u32(block, 6) != 0xCACCACCA || u16(block, 10) != 0x0100) {
          return Fail("sync block mismatch");
        }
        continue;
      case frame_begin_block:
        in_frame = true;
        continue;
      case frame_end_block:
        in_frame = false;
        continue;
      case context_block:
        if (length < 9 || u16(block, 7) != 64) {
          return Fail("context tile size is not 64");
        }
        continue;
      case region_block:
        break;
      // Only tile types are left at this point, and those are read from inside a region's tile
      // data, not from the top level.
      default:
        return Fail("tile block outside a region");
    }
    if (!in_frame) {
      logging::trace(log_target, "progressive region outside a frame ignored");
      continue;
    }
    // The region.
    if (length < 7 || block[6] != 64) {
      return Fail("region tile size is not 64");
    }
    // Eighteen bytes cover the fixed fields, the last being the four-byte tile data size at offset
    // 14. The offsets below count from the start of the block, header included.
    if (length < 18) {
      return Fail("region header cut short");
    }
    const std::size_t rect_count = u16(block, 7);
    const std::size_t quant_count = block[9];
    const std::size_t progressive_count = block[10];
    // Only the lowest bit is read, and it applies to all tiles of the region.
    const bool reduce_extrapolate = block[11] & 1;
    const std::size_t tile_count = u16(block, 12);
    const std::size_t tile_data_size = u32(block, 14);
    auto rest = block.subspan(18);
    decoder.rects_.clear();
    for (std::size_t r = 0; r < rect_count; ++r) {
      if (rest.size() < 8) {
        return Fail("region rectangles cut short");
      }
      const std::uint16_t x = u16(rest, 0);
      const std::uint16_t y = u16(rest, 2);
      // Added in 32 bits and cut to the surface: on a width of 1920, x = 1900 with a width of 100
      // ends at 1920. A sum past 65535 is cut too instead of wrapping.
      const auto right = static_cast<std::uint16_t>(std::min({std::uint32_t{width}, x + std::uint32_t{u16(rest, 4)}, 65535u}));
      const auto bottom = static_cast<std::uint16_t>(std::min({std::uint32_t{height}, y + std::uint32_t{u16(rest, 6)}, 65535u}));
      // Empty rectangles and ones off the surface are dropped. If none remains, nothing is drawn,
      // but the region's passes are still applied.
      if (x < right && y < bottom) {
        decoder.rects_.push_back({x, y, right, bottom});
      }
      rest = rest.subspan(8);
    }
    // Both tables are rebuilt for each region, so tile indices refer to this region's entries
    // alone.
    decoder.tables_.quants.clear();
    for (std::size_t q = 0; q < quant_count; ++q) {
      if (rest.size() < 5) {
        return Fail("quantization tables cut short");
      }
      decoder.tables_.quants.push_back(unpack_quant(rest.data()));
      rest = rest.subspan(5);
    }
    decoder.tables_.progressive.clear();
    for (std::size_t q = 0; q < progressive_count; ++q) {
      if (rest.size() < 16) {
        return Fail("progressive tables cut short");
      }
      // The first of the sixteen bytes is skipped. Three groups of five follow at offsets 1, 6 and
      // 11 and fill entries 0 to 9, 10 to 19 and 20 to 29, the flat order that apply_pass and
      // account_upgrade index.
      ProgressiveQuant entry{};
      for (std::size_t c = 0; c < 3; ++c) {
        const auto quant = unpack_quant(rest.data() + 1 + c * 5);
        std::copy(quant.begin(), quant.end(), entry.begin() + c * 10);
      }
      decoder.tables_.progressive.push_back(entry);
      rest = rest.subspan(16);
    }
    if (rest.size() < tile_data_size) {
      return Fail("tile data longer than the region");
    }
    auto tiles = rest.first(tile_data_size);
    // Tiles read before a malformed one are still applied, as when each is applied once read.
    decoder.blocks_.clear();
    // Holds the reason reading stopped instead of returning at once. The message is returned after
    // the pool has applied the tiles read so far.
    const char* cut = nullptr;
    for (std::size_t t = 0; t < tile_count && !cut; ++t) {
      // The size is checked before the length is read, and the length before it is used to cut the
      // block.
      if (tiles.size() < 6 || u32(tiles, 2) < 6 || u32(tiles, 2) > tiles.size()) {
        cut = "tile block cut short";
        break;
      }
      const std::uint16_t tile_type = u16(tiles, 0);
      const auto tile_bytes = tiles.first(u32(tiles, 2));
      tiles = tiles.subspan(tile_bytes.size());
      if (tile_type != tile_simple_block && tile_type != tile_first_block && tile_type != tile_upgrade_block) {
        cut = "region holds a block that is not a tile";
        break;
      }
      // The simple and first headers end two bytes after their three lengths, at 14 + 6 + 2 = 22
      // and 15 + 6 + 2 = 23. An upgrade has six lengths from offset 14, which makes 26.
      const std::size_t header = tile_type == tile_simple_block ? 22 : tile_type == tile_first_block ? 23 : 26;
      if (tile_bytes.size() < header) {
        cut = "tile header cut short";
        break;
      }
      TileBlock tile;
      tile.kind = tile_type == tile_simple_block  ? TileBlock::Kind::Simple
                  : tile_type == tile_first_block ? TileBlock::Kind::First
                                                  : TileBlock::Kind::Upgrade;
      tile.quant_index = {tile_bytes[6], tile_bytes[7], tile_bytes[8]};
      tile.x_idx = u16(tile_bytes, 9);
      tile.y_idx = u16(tile_bytes, 11);
      tile.reduce_extrapolate = reduce_extrapolate;
      auto payload = tile_bytes.subspan(header);
      // Cuts the next n bytes off the payload. It checks nothing itself, so the sum of the lengths
      // must be compared with the payload first.
      auto take = [&](std::size_t n) {
        auto part = payload.first(n);
        payload = payload.subspan(n);
        return part;
      };
      if (tile.kind == TileBlock::Kind::Upgrade) {
        tile.quality = tile_bytes[13];
        // The lengths alternate, data then raw for each component, and the bytes follow in the
        // same order. Six 16-bit values cannot overflow the sum.
        std::size_t lengths[6];
        std::size_t sum = 0;
        for (std::size_t i = 0; i < 6; ++i) {
          lengths[i] = u16(tile_bytes, 14 + i * 2);
          sum += lengths[i];
        }
        if (sum > payload.size()) {
          cut = "tile data cut short";
          break;
        }
        for (std::size_t c = 0; c < 3; ++c) {
          tile.data[c] = take(lengths[c * 2]);
          tile.raw[c] = take(lengths[c * 2 + 1]);
        }
      } else {
        // A first tile has a quality byte at offset 14, which moves its lengths one byte further
        // than those of a simple tile.
        const std::size_t at = tile.kind == TileBlock::Kind::Simple ? 14 : 15;
        tile.difference = tile_bytes[13] & 1;
        tile.quality = tile.kind == TileBlock::Kind::Simple ? 255 : tile_bytes[14];
        std::size_t lengths[3];
        std::size_t sum = 0;
        for (std::size_t i = 0; i < 3; ++i) {
          lengths[i] = u16(tile_bytes, at + i * 2);
          sum += lengths[i];
        }
        if (sum > payload.size()) {
          cut = "tile data cut short";
          break;
        }
        for (std::size_t c = 0; c < 3; ++c) {
          tile.data[c] = take(lengths[c]);
        }
      }
      // The stored block holds views into the caller's data rather than copies, so that data must
      // stay in place until the pool has run.
      decoder.blocks_.push_back(tile);
    }
    // Every check and the store's count in the region's order, here: drops and failures fall
    // where serial decoding puts them, and the decode threads need nothing but their own tiles.
    decoder.pending_.clear();
    decoder.touched_.clear();
    for (std::uint32_t b = 0; b < decoder.blocks_.size(); ++b) {
      const TileBlock& block = decoder.blocks_[b];
      ProgressiveDecoder::PendingPass pending;
      pending.block = b;
      // Each block ends in one of three ways: dropped with an error, skipped without one, or
      // queued on its tile.
      std::optional<ProgressiveError> error;
      bool queued = true;
      if (block.kind == TileBlock::Kind::Upgrade) {
        auto steps = account_upgrade(grid, decoder.tables_, block);
        if (!steps) error = steps.error();
        else if (!*steps) queued = false;
        else pending.steps = **steps;
      } else {
        auto quant = account_pass(decoder.store_, grid, decoder.tables_, block);
        if (!quant) error = quant.error();
        else pending.quant = *quant;
      }
      if (error) {
        logging::warn(log_target, "progressive tile dropped",
                      {{"x_idx", block.x_idx}, {"y_idx", block.y_idx}, {"error", to_string(*error)}});
        // The whole tile goes, including passes queued for it earlier in this region: their
        // entries stay in the list, but nothing links to them any more. A block outside the grid
        // has no slot to release.
        if (inside(grid, block)) decoder.store_.release(grid, slot_of(grid, block));
        continue;
      }
      if (!queued) continue;
      // Appends the pass to its tile's chain. If passes 0 and 2 belong to one tile and pass 1 to
      // another, the first tile starts at 0, entry 0 points to 2, and 2 is its last. The links are
      // indices because push_back may move the entries.
      const auto slot = static_cast<std::uint32_t>(slot_of(grid, block));
      ProgressiveTile& tile = *grid.slots[slot];
      const auto at = static_cast<std::uint32_t>(decoder.pending_.size());
      if (tile.last_pending == ProgressiveTile::no_pending) {
        tile.first_pending = at;
        decoder.touched_.push_back(slot);
      } else {
        decoder.pending_[tile.last_pending].next = at;
      }
      tile.last_pending = at;
      decoder.pending_.push_back(pending);
    }
    // A tile dropped and made again in the region is listed twice.
    std::sort(decoder.touched_.begin(), decoder.touched_.end());
    decoder.touched_.erase(std::unique(decoder.touched_.begin(), decoder.touched_.end()), decoder.touched_.end());
    // A slot whose tile was dropped and not made again has to go, as RegionWork::make dereferences
    // the tile without a check.
    std::erase_if(decoder.touched_, [&](std::uint32_t slot) { return !grid.slots[slot]; });
    // The region's end: changed tiles, cut by the region's rectangles.
    decoder.changed_.clear();
    std::optional<std::string> failure;
    if (cut) {
      failure = cut;
    } else if (!decoder.rects_.empty()) {
      // Counts all tiles changed in the frame, not just this region's, because a later region can
      // also draw tiles that an earlier one changed. The product bounds the number of overlap
      // tests below: 100 tiles against 4 rectangles count as 400.
      const auto updated = static_cast<std::uint64_t>(
          std::count_if(grid.slots.begin(), grid.slots.end(), [](const auto& t) { return t && t->updated; }));
      if (updated * decoder.rects_.size() > clipping_budget) {
        failure = "region rectangles against tiles exceed the clipping budget";
      } else {
        for (std::size_t slot = 0; slot < grid.slots.size(); ++slot) {
          const ProgressiveTile* stored = grid.slots[slot].get();
          if (stored && stored->updated &&
              std::any_of(decoder.rects_.begin(), decoder.rects_.end(),
                          [&](const Rect16& rect) { return piece_of(rect, tile_rect(grid, slot)); })) {
            decoder.changed_.push_back(static_cast<std::uint32_t>(slot));
          }
        }
      }
    }
    // Both lists ascend: merged, the drawn tiles keep their order.
    decoder.work_.clear();
    // With 2, 5, 9 touched and 5, 7 changed, the list becomes 2 undrawn, 5 drawn, 7 drawn and 9
    // undrawn.
    auto touched = decoder.touched_.begin();
    for (const std::uint32_t slot : decoder.changed_) {
      for (; touched != decoder.touched_.end() && *touched < slot; ++touched) decoder.work_.push_back({*touched, false});
      // A slot in both lists is entered once, as drawn. Listed twice, its tile could be worked on
      // by two threads at the same time.
      if (touched != decoder.touched_.end() && *touched == slot) ++touched;
      decoder.work_.push_back({slot, true});
    }
    for (; touched != decoder.touched_.end(); ++touched) decoder.work_.push_back({*touched, false});
    RegionWork work(decoder, grid, sink);
    // Runs even after a failure, when no tile is marked for drawing. The queued passes must still
    // reach their tiles, and the chains must be reset before the next region clears the list they
    // index.
    pool.run(decoder.work_.size(), work);
    if (failure) {
      return Fail(*failure);
    }
    count += work.pieces;
  }
  return count;
}

}  // namespace rdp_engine::progressive
