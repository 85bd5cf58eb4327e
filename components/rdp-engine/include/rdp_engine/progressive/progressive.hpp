// RemoteFX Progressive: the block stream of WireToSurface2 commands, a grid of 64x64 tiles per
// surface whose coefficients live across commands and frames, the first, difference and upgrade
// passes that change them, and the reconstruction that writes changed tiles at each region's end.
#pragma once

#include "rdp_engine/egfx/tile_sink.hpp"
#include "rdp_engine/threads/decode_threads.hpp"
#include "rdp_engine/wavelet/wavelet.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdp_engine::progressive {

using egfx::Rect16;
using egfx::TileSink;
using wavelet::ComponentQuant;

// Y bands 0 to 9, then Cb, then Cr; all zero at full quality.
using ProgressiveQuant = std::array<std::uint8_t, 30>;

inline constexpr unsigned min_quant_value = 6;
// Stored tiles are counted against this bound: four 4K screens.
inline constexpr std::uint64_t tile_store_bytes = 256ull << 20;
inline constexpr std::uint64_t clipping_budget = 4'194'304;

struct ProgressiveError {
  enum class Code : std::uint8_t {
    OutsideGrid,
    QuantIndexOutOfRange,
    QualityOutOfRange,
    QuantValueTooSmall,
    DifferenceWithoutTile,
    LayoutMismatch,
    BitPosRaised,
    StoreFull,
  };
  Code code = Code::OutsideGrid;
  friend bool operator==(const ProgressiveError&, const ProgressiveError&) = default;
};

std::string to_string(const ProgressiveError& error);

struct ProgressiveTile {
  std::array<std::array<std::int16_t, wavelet::plane_size>, 3> coefficients{};
  std::array<wavelet::SignPlane, 3> signs{};
  ProgressiveQuant progressive{};
  bool reduce_extrapolate = false;
  bool updated = false;
  // The region's passes still to be applied to the coefficients, first and last.
  std::uint32_t first_pending = no_pending;
  std::uint32_t last_pending = no_pending;
  static constexpr std::uint32_t no_pending = ~std::uint32_t{0};
};

struct SurfaceTiles {
  std::vector<std::unique_ptr<ProgressiveTile>> slots;  // row-major
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

struct RegionTables {
  std::vector<ComponentQuant> quants;
  std::vector<ProgressiveQuant> progressive;
};

struct TileBlock {
  enum class Kind : std::uint8_t { Simple, First, Upgrade };
  Kind kind = Kind::Simple;
  std::uint16_t x_idx = 0;
  std::uint16_t y_idx = 0;
  std::array<std::uint8_t, 3> quant_index{};
  std::uint8_t quality = 255;
  bool difference = false;
  bool reduce_extrapolate = false;
  // First passes: the RLGR1 data of Y, Cb, Cr. Upgrades: SRL then raw data of each component.
  std::array<std::span<const std::uint8_t>, 3> data;
  std::array<std::span<const std::uint8_t>, 3> raw;
};

struct ResolvedQuant {
  std::array<ComponentQuant, 3> quant;
  ProgressiveQuant progressive{};
};

std::expected<ResolvedQuant, ProgressiveError> resolve_tile_quant(const RegionTables& tables,
                                                                  const std::array<std::uint8_t, 3>& indices,
                                                                  std::uint8_t quality);

using WorkPlanes = std::array<std::array<std::int16_t, wavelet::plane_size>, 3>;

// The most tiles the process's stores held at once (for benchmarks: tiles dropped with their
// decoder, not released, still count as held).
std::uint64_t peak_stored_tiles();

// Where tiles are kept: the grids and the count of stored tiles under the store bound.
class TileStore {
 public:
  explicit TileStore(std::uint64_t max_tiles = tile_store_bytes / sizeof(ProgressiveTile)) : max_tiles_(max_tiles) {}
  // The slot's tile, made if empty; null when the store is full.
  ProgressiveTile* ensure(SurfaceTiles& grid, std::size_t slot);
  void release(SurfaceTiles& grid, std::size_t slot);
  void release_all(SurfaceTiles& grid);
  std::uint64_t stored() const { return stored_; }

 private:
  std::uint64_t max_tiles_;
  std::uint64_t stored_ = 0;
};

// One thread's scratch for a pass: a difference's planes before they are added.
struct DecodedPass {
  WorkPlanes planes{};
};

// A pass is checked and accounted in the region's order (the store's count, the tile's quality,
// layout and updated flag), then applied to the tile's coefficients, which needs nothing but
// the tile and may run on any thread, each tile's passes in order.
//
// A first or simple pass: the slot's tile found or made, and the quantisation its coefficients
// take.
std::expected<ResolvedQuant, ProgressiveError> account_pass(TileStore& store, SurfaceTiles& grid,
                                                            const RegionTables& tables, const TileBlock& block);
void apply_pass(ProgressiveTile& tile, const TileBlock& block, const ResolvedQuant& quant, DecodedPass& scratch);

// Per component and band: the bits an upgrade adds and the shift they take.
struct UpgradeSteps {
  ProgressiveQuant num_bits{};
  ProgressiveQuant shifts{};
};
// Nothing for a tile never decoded, which the upgrade leaves alone.
std::expected<std::optional<UpgradeSteps>, ProgressiveError> account_upgrade(SurfaceTiles& grid,
                                                                             const RegionTables& tables,
                                                                             const TileBlock& block);
void apply_upgrade(ProgressiveTile& tile, const TileBlock& block, const UpgradeSteps& steps);

// Both steps at once, `scratch` holding the decoded pass.
std::expected<void, ProgressiveError> decode_progressive_tile(TileStore& store, SurfaceTiles& grid,
                                                              const RegionTables& tables, DecodedPass& scratch,
                                                              const TileBlock& block);

std::expected<void, ProgressiveError> upgrade_progressive_tile(SurfaceTiles& grid, const RegionTables& tables,
                                                               const TileBlock& block);

// The tile's three planes into BGRA, 256 bytes a row, with the codec's BT.601 factors.
void ycbcr_to_bgra_bt601(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out);

class ProgressiveDecoder {
 public:
  explicit ProgressiveDecoder(TileStore store = TileStore()) : store_(store) {}

  // A Graphics Pipeline frame starts: every tile's updated flag is cleared.
  void begin_frame();
  // A Graphics Pipeline frame ends.
  void end_frame() { frame_seen_ = false; }
  void discard_surface(std::uint16_t id);

  const SurfaceTiles* surface(std::uint16_t id) const;
  const TileStore& store() const { return store_; }

 private:
  friend std::expected<std::uint64_t, std::string> decode_progressive_blocks(ProgressiveDecoder&, std::uint16_t,
                                                                             std::uint16_t, std::uint16_t,
                                                                             std::span<const std::uint8_t>, TileSink&,
                                                                             threads::DecodeThreads&);
  friend class RegionWork;
  // Per decode thread.
  struct Workspace {
    // A difference's planes, then the tile's planes reconstructed.
    DecodedPass pass;
    std::array<std::int16_t, wavelet::plane_size> scratch{};
  };
  // Per result slot: a reconstructed tile, 256 bytes a row.
  struct Result {
    std::array<std::uint8_t, 64 * 64 * 4> pixels{};
  };
  // An accounted pass: what applying it needs, and the tile's next one.
  struct PendingPass {
    std::uint32_t block = 0;
    std::uint32_t next = ProgressiveTile::no_pending;
    ResolvedQuant quant;
    UpgradeSteps steps;
  };
  // A tile of the region's work: its pending passes applied, then drawn if it meets the region.
  struct TileWork {
    std::uint32_t slot = 0;
    bool draw = false;
  };
  std::vector<Rect16> rects_;
  RegionTables tables_;
  std::vector<TileBlock> blocks_;
  std::vector<PendingPass> pending_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint32_t> changed_;
  std::vector<TileWork> work_;
  std::vector<Workspace> workspaces_;
  std::vector<Result> results_;
  std::map<std::uint16_t, SurfaceTiles> surfaces_;
  TileStore store_;
  bool frame_seen_ = false;
};

// Decodes one command's blocks for the surface: the count of pieces written, or the error text.
// A region's passes are accounted in order on the caller's thread; each tile's coefficients are
// then changed and reconstructed on `pool`'s threads and drawn in the region's order, so the grid
// and the surface are the ones serial decoding gives.
std::expected<std::uint64_t, std::string> decode_progressive_blocks(ProgressiveDecoder& decoder, std::uint16_t id,
                                                                    std::uint16_t width, std::uint16_t height,
                                                                    std::span<const std::uint8_t> data,
                                                                    TileSink& sink,
                                                                    threads::DecodeThreads& pool = threads::no_threads());

}  // namespace rdp_engine::progressive
