// Where a decoded strip of a High Performance frame goes on the screen, and how much of its
// texture to show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace apple_media {

struct Strip {
  std::array<float, 4> rect{};  // x0, y0, x1, y1 in device coordinates, y up
  std::array<float, 2> crop{};  // texture extent from its top-left corner

  friend bool operator==(const Strip&, const Strip&) = default;
};

// None when the strip lies outside the frame or anything is empty.
std::optional<Strip> strip_quad(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t strip,
                                std::uint32_t strip_height, std::uint32_t texture_width, std::uint32_t texture_height);

}  // namespace apple_media
