// The pipeline's tile codecs made of this engine's own decoders: ClearCodec, RemoteFX and
// RemoteFX Progressive, with their caches, working memory and tile grids for the channel's life.
#pragma once

#include "rdp_engine/egfx/pipeline.hpp"

#include <memory>

namespace rdp_engine::egfx {

std::unique_ptr<TileCodecs> make_tile_codecs();

}  // namespace rdp_engine::egfx
