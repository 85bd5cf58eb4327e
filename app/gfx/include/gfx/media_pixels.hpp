// A High Performance session's decoded pictures drawn on the CPU, for windows whose Qt Quick
// draws there: the same strips, sampling and Y'CbCr arithmetic as the shaders of MediaPlanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The row loops' instruction sets, which draw the same pixels: the compiler's baseline and, on
// x86-64, AVX2. The widest the processor runs is used unless a test or benchmark chooses another.
enum class MediaPixelsForm : std::uint8_t { Baseline, Avx2 };

// The forms this processor runs, the baseline first.
std::vector<MediaPixelsForm> media_pixels_forms();
// Draws with `form` from now on; false, and nothing changes, where the processor lacks it.
bool use_media_pixels_form(MediaPixelsForm form);

}  // namespace velmarquin::gfx
