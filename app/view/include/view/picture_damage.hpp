// Which framebuffer rectangles one picture upload copies, and whether their bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "framebuffer/framebuffer.hpp"

namespace velmarquin::picture {

// With `full`, the whole width x height; otherwise each rectangle clipped to it, empty ones
// dropped. The damage comes from an engine, so nothing here trusts it to lie inside.
std::vector<framebuffer::Rect> upload_rects(std::span<const framebuffer::Rect> damage, bool full,
                                            std::uint32_t width, std::uint32_t height);

// True when the last byte of the rectangle's last row lies inside `size` bytes of pixels with
// that row stride (4 bytes a pixel).
bool rect_in_pixels(const framebuffer::Rect& rect, std::size_t stride, std::size_t size);

}  // namespace velmarquin::picture
