#include "rdp_engine/progressive/progressive.hpp"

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
  static constexpr std::array<std::uint8_t, 10> band{9, 6, 7, 8, 3, 4, 5, 0, 1, 2};
  ComponentQuant quant{};
  for (std::size_t v = 0; v < 10; ++v) {
    const std::uint8_t byte = bytes[v / 2];
    quant[band[v]] = static_cast<std::uint8_t>(v % 2 ? byte >> 4 : byte & 0x0F);
  }
  return quant;
}

const wavelet::BandLayout& layout_of(bool reduce_extrapolate) {
  return reduce_extrapolate ? wavelet::REDUCE_EXTRAPOLATE_BANDS : wavelet::STANDARD_BANDS;
}

std::uint16_t tiles_across(std::uint16_t size) { return static_cast<std::uint16_t>((size + 63u) / 64u); }

}  // namespace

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

std::uint64_t peak_stored_tiles() { return process_peak.load(std::memory_order_relaxed); }

ProgressiveTile* TileStore::ensure(SurfaceTiles& grid, std::size_t slot) {
  auto& tile = grid.slots[slot];
  if (!tile) {
    if (stored_ >= max_tiles_) {
      return nullptr;
    }
    tile = std::make_unique<ProgressiveTile>();
    ++stored_;
    const std::uint64_t now = process_tiles.fetch_add(1, std::memory_order_relaxed) + 1;
    for (std::uint64_t peak = process_peak.load(std::memory_order_relaxed);
         now > peak && !process_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed);) {
    }
  }
  return tile.get();
}

void TileStore::release(SurfaceTiles& grid, std::size_t slot) {
  if (grid.slots[slot]) {
    grid.slots[slot].reset();
    --stored_;
    process_tiles.fetch_sub(1, std::memory_order_relaxed);
  }
}

void TileStore::release_all(SurfaceTiles& grid) {
  for (std::size_t slot = 0; slot < grid.slots.size(); ++slot) {
    release(grid, slot);
  }
}

void decode_pass(const SurfaceTiles& grid, const RegionTables& tables, const TileBlock& block, DecodedPass& out) {
  out.error.reset();
  if (block.x_idx >= grid.columns || block.y_idx >= grid.rows) {
    out.error = ProgressiveError{ProgressiveError::Code::OutsideGrid};
    return;
  }
  const std::uint8_t quality = block.kind == TileBlock::Kind::Simple ? 255 : block.quality;
  auto resolved = resolve_tile_quant(tables, block.quant_index, quality);
  if (!resolved) {
    out.error = resolved.error();
    return;
  }
  const auto& layout = layout_of(block.reduce_extrapolate);
  for (std::size_t c = 0; c < 3; ++c) {
    ComponentQuant progressive{};
    std::copy_n(resolved->progressive.begin() + c * 10, 10, progressive.begin());
    wavelet::decode_rlgr_coefficients(block.data[c], out.planes[c]);
    wavelet::decode_ll3_differential(out.planes[c], layout);
    wavelet::record_signs(out.planes[c], out.signs[c]);
    wavelet::dequantise(out.planes[c], layout, resolved->quant[c], progressive);
  }
  out.progressive = resolved->progressive;
}

std::expected<void, ProgressiveError> store_pass(TileStore& store, SurfaceTiles& grid, const TileBlock& block,
                                                 const DecodedPass& pass) {
  if (pass.error) {
    return std::unexpected(*pass.error);
  }
  const std::size_t slot = std::size_t{block.y_idx} * grid.columns + block.x_idx;
  if (block.difference) {
    ProgressiveTile* tile = grid.slots[slot].get();
    if (!tile) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::DifferenceWithoutTile});
    }
    if (tile->reduce_extrapolate != block.reduce_extrapolate) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::LayoutMismatch});
    }
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < wavelet::plane_size; ++i) {
        tile->coefficients[c][i] =
            static_cast<std::int16_t>(std::clamp(tile->coefficients[c][i] + pass.planes[c][i], -32768, 32767));
      }
    }
    tile->signs = pass.signs;
    tile->progressive = pass.progressive;
    tile->updated = true;
    return {};
  }
  ProgressiveTile* tile = store.ensure(grid, slot);
  if (!tile) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::StoreFull});
  }
  tile->coefficients = pass.planes;
  tile->signs = pass.signs;
  tile->progressive = pass.progressive;
  tile->reduce_extrapolate = block.reduce_extrapolate;
  tile->updated = true;
  return {};
}

std::expected<void, ProgressiveError> decode_progressive_tile(TileStore& store, SurfaceTiles& grid,
                                                              const RegionTables& tables, DecodedPass& scratch,
                                                              const TileBlock& block) {
  decode_pass(grid, tables, block, scratch);
  return store_pass(store, grid, block, scratch);
}

std::expected<void, ProgressiveError> upgrade_progressive_tile(SurfaceTiles& grid, const RegionTables& tables,
                                                               std::vector<std::int32_t>& srl_values,
                                                               const TileBlock& block) {
  if (block.x_idx >= grid.columns || block.y_idx >= grid.rows) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::OutsideGrid});
  }
  ProgressiveTile* tile = grid.slots[std::size_t{block.y_idx} * grid.columns + block.x_idx].get();
  if (!tile) {
    logging::debug(log_target, "progressive upgrade of a tile never decoded",
                   {{"x_idx", block.x_idx}, {"y_idx", block.y_idx}});
    return {};
  }
  if (tile->reduce_extrapolate != block.reduce_extrapolate) {
    return std::unexpected(ProgressiveError{ProgressiveError::Code::LayoutMismatch});
  }
  auto resolved = resolve_tile_quant(tables, block.quant_index, block.quality);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  const ProgressiveQuant& fresh = resolved->progressive;
  for (std::size_t b = 0; b < fresh.size(); ++b) {
    if (tile->progressive[b] < fresh[b]) {
      return std::unexpected(ProgressiveError{ProgressiveError::Code::BitPosRaised});
    }
  }
  const auto& layout = layout_of(tile->reduce_extrapolate);
  for (std::size_t c = 0; c < 3; ++c) {
    wavelet::SrlReader srl(block.data[c]);
    wavelet::RawBitReader raw(block.raw[c]);
    for (std::size_t band = 0; band < wavelet::band_count; ++band) {
      const unsigned num_bits = tile->progressive[c * 10 + band] - fresh[c * 10 + band];
      if (num_bits == 0) {
        continue;
      }
      const unsigned bitpos = std::min(unsigned{resolved->quant[c][band]} + fresh[c * 10 + band], 255u);
      const unsigned shift = bitpos > 0 ? bitpos - 1 : 0;
      wavelet::refine_band(tile->coefficients[c], tile->signs[c], layout, band, std::min(num_bits, 15u), shift, srl,
                           raw, srl_values);
    }
    std::copy_n(fresh.begin() + c * 10, 10, tile->progressive.begin() + c * 10);
  }
  tile->updated = true;
  return {};
}

void ycbcr_to_bgra_bt601(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out) {
  auto clamp_byte = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  // Eight pixels a step, as a vector unit would take them; the formula is per pixel.
  for (std::size_t p = 0; p < wavelet::plane_size; p += 8) {
    for (std::size_t i = p; i < p + 8; ++i) {
      const std::int32_t Y = y[i] + 4112;
      const std::int32_t Cb = std::clamp<std::int32_t>(cb[i], -16384, 16383);
      const std::int32_t Cr = std::clamp<std::int32_t>(cr[i], -16384, 16383);
      out[i * 4 + 0] = clamp_byte((Y + ((Cb * 116130 + 32768) >> 16)) >> 5);
      out[i * 4 + 1] = clamp_byte((Y - ((Cb * 22554 + Cr * 46802 + 32768) >> 16)) >> 5);
      out[i * 4 + 2] = clamp_byte((Y + ((Cr * 91881 + 32768) >> 16)) >> 5);
      out[i * 4 + 3] = 0xFF;
    }
  }
}

namespace {

Rect16 tile_rect(const SurfaceTiles& grid, std::size_t slot) {
  const auto left = static_cast<std::uint16_t>(slot % grid.columns * 64);
  const auto top = static_cast<std::uint16_t>(slot / grid.columns * 64);
  return {left, top, static_cast<std::uint16_t>(std::min<std::uint32_t>(left + 64u, grid.width)),
          static_cast<std::uint16_t>(std::min<std::uint32_t>(top + 64u, grid.height))};
}

std::optional<Rect16> piece_of(const Rect16& rect, const Rect16& tile) {
  const Rect16 piece{std::max(rect.left, tile.left), std::max(rect.top, tile.top), std::min(rect.right, tile.right),
                     std::min(rect.bottom, tile.bottom)};
  if (piece.right <= piece.left || piece.bottom <= piece.top) return std::nullopt;
  return piece;
}

}  // namespace

// A region's tile passes, decoded anywhere and stored in order; then its changed tiles,
// reconstructed anywhere and drawn in order. Upgrades read the tile they refine and are applied
// where they are taken.
class RegionWork final : public threads::OrderedWork {
 public:
  enum class Stage : std::uint8_t { Passes, Reconstruction };
  RegionWork(ProgressiveDecoder& decoder, SurfaceTiles& grid, TileSink& sink, Stage stage)
      : decoder_(decoder), grid_(grid), sink_(sink), stage_(stage) {}

  void make(std::size_t index, std::size_t slot, std::size_t worker) override {
    auto& result = decoder_.results_[slot];
    if (stage_ == Stage::Passes) {
      const TileBlock& block = decoder_.blocks_[index];
      if (block.kind != TileBlock::Kind::Upgrade) decode_pass(grid_, decoder_.tables_, block, result.pass);
      return;
    }
    const ProgressiveTile& stored = *grid_.slots[decoder_.changed_[index]];
    auto& work = decoder_.workspaces_[worker];
    for (std::size_t c = 0; c < 3; ++c) {
      work.planes[c] = stored.coefficients[c];
      if (stored.reduce_extrapolate) {
        wavelet::reconstruct_reduce_extrapolate(work.planes[c], work.scratch);
      } else {
        wavelet::inverse_dwt_standard(work.planes[c], work.scratch);
      }
    }
    ycbcr_to_bgra_bt601(work.planes[0].data(), work.planes[1].data(), work.planes[2].data(), result.pixels.data());
  }

  bool take(std::size_t index, std::size_t slot) override {
    const auto& result = decoder_.results_[slot];
    if (stage_ == Stage::Passes) {
      const TileBlock& block = decoder_.blocks_[index];
      auto applied = block.kind == TileBlock::Kind::Upgrade
                         ? upgrade_progressive_tile(grid_, decoder_.tables_, decoder_.srl_values_, block)
                         : store_pass(decoder_.store_, grid_, block, result.pass);
      if (!applied) {
        logging::warn(log_target, "progressive tile dropped",
                      {{"x_idx", block.x_idx}, {"y_idx", block.y_idx}, {"error", to_string(applied.error())}});
        if (block.x_idx < grid_.columns && block.y_idx < grid_.rows) {
          decoder_.store_.release(grid_, std::size_t{block.y_idx} * grid_.columns + block.x_idx);
        }
      }
      return true;
    }
    const Rect16 tile = tile_rect(grid_, decoder_.changed_[index]);
    for (const Rect16& rect : decoder_.rects_) {
      const auto piece = piece_of(rect, tile);
      if (!piece) continue;
      const std::size_t offset = static_cast<std::size_t>(piece->top - tile.top) * 256u +
                                 static_cast<std::size_t>(piece->left - tile.left) * 4u;
      sink_.write(*piece, std::span(result.pixels).subspan(offset), 256);
      ++pieces;
    }
    return true;
  }

  std::uint64_t pieces = 0;

 private:
  ProgressiveDecoder& decoder_;
  SurfaceTiles& grid_;
  TileSink& sink_;
  Stage stage_;
};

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

void ProgressiveDecoder::discard_surface(std::uint16_t id) {
  if (auto found = surfaces_.find(id); found != surfaces_.end()) {
    store_.release_all(found->second);
    surfaces_.erase(found);
  }
}

const SurfaceTiles* ProgressiveDecoder::surface(std::uint16_t id) const {
  const auto found = surfaces_.find(id);
  return found == surfaces_.end() ? nullptr : &found->second;
}

std::expected<std::uint64_t, std::string> decode_progressive_blocks(ProgressiveDecoder& decoder, std::uint16_t id,
                                                                    std::uint16_t width, std::uint16_t height,
                                                                    std::span<const std::uint8_t> data,
                                                                    TileSink& sink, threads::DecodeThreads& pool) {
  if (decoder.workspaces_.size() < pool.workers()) decoder.workspaces_.resize(pool.workers());
  if (decoder.results_.size() < pool.slots()) decoder.results_.resize(pool.slots());
  auto& grid = decoder.surfaces_[id];
  if (grid.slots.empty() || grid.width != width || grid.height != height) {
    decoder.store_.release_all(grid);
    grid.width = width;
    grid.height = height;
    grid.columns = tiles_across(width);
    grid.rows = tiles_across(height);
    grid.slots.clear();
    grid.slots.resize(std::size_t{grid.columns} * grid.rows);
  }
  if (!decoder.frame_seen_) {
    for (auto& tile : grid.slots) {
      if (tile) {
        tile->updated = false;
      }
    }
  }
  using Fail = std::unexpected<std::string>;
  std::uint64_t count = 0;
  bool in_frame = false;
  while (!data.empty()) {
    if (data.size() < 6) {
      return Fail("block header cut short");
    }
    const std::uint16_t type = u16(data, 0);
    const std::uint32_t length = u32(data, 2);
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
    data = data.subspan(length);
    switch (type) {
      case sync_block:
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
    if (length < 18) {
      return Fail("region header cut short");
    }
    const std::size_t rect_count = u16(block, 7);
    const std::size_t quant_count = block[9];
    const std::size_t progressive_count = block[10];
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
      const auto right = static_cast<std::uint16_t>(std::min({std::uint32_t{width}, x + std::uint32_t{u16(rest, 4)}, 65535u}));
      const auto bottom = static_cast<std::uint16_t>(std::min({std::uint32_t{height}, y + std::uint32_t{u16(rest, 6)}, 65535u}));
      if (x < right && y < bottom) {
        decoder.rects_.push_back({x, y, right, bottom});
      }
      rest = rest.subspan(8);
    }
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
    const char* cut = nullptr;
    for (std::size_t t = 0; t < tile_count && !cut; ++t) {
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
      auto take = [&](std::size_t n) {
        auto part = payload.first(n);
        payload = payload.subspan(n);
        return part;
      };
      if (tile.kind == TileBlock::Kind::Upgrade) {
        tile.quality = tile_bytes[13];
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
      decoder.blocks_.push_back(tile);
    }
    RegionWork passes(decoder, grid, sink, RegionWork::Stage::Passes);
    pool.run(decoder.blocks_.size(), passes);
    if (cut) {
      return Fail(cut);
    }
    // The region's end: changed tiles, cut by the region's rectangles.
    if (decoder.rects_.empty()) {
      continue;
    }
    const auto updated = static_cast<std::uint64_t>(
        std::count_if(grid.slots.begin(), grid.slots.end(), [](const auto& t) { return t && t->updated; }));
    if (updated * decoder.rects_.size() > clipping_budget) {
      return Fail("region rectangles against tiles exceed the clipping budget");
    }
    decoder.changed_.clear();
    for (std::size_t slot = 0; slot < grid.slots.size(); ++slot) {
      const ProgressiveTile* stored = grid.slots[slot].get();
      if (stored && stored->updated &&
          std::any_of(decoder.rects_.begin(), decoder.rects_.end(),
                      [&](const Rect16& rect) { return piece_of(rect, tile_rect(grid, slot)); })) {
        decoder.changed_.push_back(static_cast<std::uint32_t>(slot));
      }
    }
    RegionWork drawing(decoder, grid, sink, RegionWork::Stage::Reconstruction);
    pool.run(decoder.changed_.size(), drawing);
    count += drawing.pieces;
  }
  return count;
}

}  // namespace rdp_engine::progressive
