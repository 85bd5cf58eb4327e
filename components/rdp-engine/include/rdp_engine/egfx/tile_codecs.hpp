// The pipeline's tile codecs made of this engine's own decoders: ClearCodec, RemoteFX and
// RemoteFX Progressive, with their caches, working memory and tile grids for the channel's life.
#pragma once

#include "rdp_engine/egfx/pipeline.hpp"

#include <cstddef>
#include <memory>

namespace rdp_engine::egfx {

// RemoteFX tiles and progressive regions are decoded on `threads` threads of their own; none:
// on the pipeline's.
std::unique_ptr<TileCodecs> make_tile_codecs(std::size_t threads = 0);

}  // namespace rdp_engine::egfx
