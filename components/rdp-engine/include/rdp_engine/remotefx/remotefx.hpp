// RemoteFX (MS-RDPRFX) inside the graphics pipeline: the block sequence of one WireToSurface1
// command, parsed and checked here, and its 64x64 tiles decoded lazily (only those that meet a
// clip rectangle) and written piece by piece through the command's TileSink.
#pragma once

#include "rdp_engine/egfx/tile_sink.hpp"
#include "rdp_engine/threads/decode_threads.hpp"
#include "rdp_engine/wavelet/wavelet.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdp_engine::remotefx {

using egfx::Rect16;
using egfx::TileSink;

struct GfxDecodeError {
  enum class Kind : std::uint8_t { Block, Tile, Stream };
  Kind kind = Kind::Stream;
  std::string text;
  friend bool operator==(const GfxDecodeError&, const GfxDecodeError&) = default;
};

// "RemoteFX block: ...", "RemoteFX tile: ..." or "RemoteFX stream: ...".
std::string to_string(const GfxDecodeError& error);

// Ten quantisation values by wavelet band index (the wire order is mapped on reading).
using Quant = wavelet::ComponentQuant;

struct TileRef {
  std::array<std::uint8_t, 3> quant_index{};  // Y, Cb, Cr
  std::uint16_t x_index = 0;
  std::uint16_t y_index = 0;
  std::array<std::span<const std::uint8_t>, 3> components;
};

struct ClipRect {
  std::uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One decode thread's planes.
struct TileWorkspace {
  std::array<std::array<std::int16_t, wavelet::plane_size>, 3> planes{};
  std::array<std::int16_t, wavelet::plane_size> wavelet_scratch{};
};

// One decoded tile waiting to be drawn, 256 bytes a row, blue, green, red, alpha; or why it
// could not be decoded.
struct DecodedTile {
  std::array<std::uint8_t, 64 * 64 * 4> bgra{};
  std::optional<GfxDecodeError> error;
};

// One command's working memory, owned by the pipeline and reused: nothing here is allocated per
// tile, and the lists keep their capacity.
struct RemoteFxScratch {
  std::vector<TileWorkspace> workspaces;  // one a decode thread
  std::vector<DecodedTile> decoded;       // one a result slot
  std::vector<TileRef> tiles;
  std::vector<Quant> quants;
  std::vector<ClipRect> clips;
  // The tiles that meet a clip rectangle, by their place in `tiles`.
  std::vector<std::uint32_t> wanted;
};

// Decodes the blocks of one command into the surface; the count of pieces written, summed over
// every frame, or the first failure (pieces written before it stay). Tiles are decoded on
// `pool`'s threads and drawn here in the tile set's order, so the surface and the failure are
// the ones decoding tile after tile gives.
std::expected<std::uint64_t, GfxDecodeError> decode_remotefx_tiles(
    RemoteFxScratch& scratch, std::span<const std::uint8_t> data, Rect16 destination, std::uint16_t surface_width,
    std::uint16_t surface_height, TileSink& sink, threads::DecodeThreads& pool = threads::no_threads());

// One tile's three planes into BGRA: (Y, Cb, Cr) -> R, G, B in the codec's fixed point.
void ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                   std::size_t count);

}  // namespace rdp_engine::remotefx
