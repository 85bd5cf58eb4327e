#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/media_pixels.hpp"

namespace velmarquin::gfx::reference {

// draw_media_pixels as it was: per pixel, in floats, in the shaders' order of operations.
void reference_media_pixels(const media_native::surface_store::DecodedFrameSnapshot& frame, std::uint32_t* pixels,
                            std::size_t stride, MediaRows only = {});

}  // namespace velmarquin::gfx::reference
