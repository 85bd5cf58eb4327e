// A High Performance session's decoded pictures drawn on the CPU, for windows whose Qt Quick
// draws there: the same strips, sampling and Y'CbCr arithmetic as the shaders of MediaPlanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media_native/surface_store.hpp"

namespace velmarquin::gfx {

struct MediaPictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a snapshot is drawn at: the visible size when the host gave one, else the backing's.
MediaPictureSize media_picture_size(const media_native::surface_store::DecodedFrameSnapshot& frame);

// Picture rows from `first` to one before `end`.
struct MediaRows {
  std::uint32_t first = 0;
  std::uint32_t end = UINT32_MAX;
};

// Writes the snapshot as opaque 0xffRRGGBB pixels, `stride` pixels a row from row 0, over the
// picture size or only its rows `only`; rows no strip covers are black.
void draw_media_pixels(const media_native::surface_store::DecodedFrameSnapshot& frame, std::uint32_t* pixels,
                       std::size_t stride, MediaRows only = {});

}  // namespace velmarquin::gfx
