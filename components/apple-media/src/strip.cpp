#include "apple_media/strip.hpp"

#include <algorithm>

namespace apple_media {

std::optional<Strip> strip_quad(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t strip,
                                std::uint32_t strip_height, std::uint32_t texture_width, std::uint32_t texture_height) {
  if (frame_width == 0 || frame_height == 0 || texture_width == 0 || texture_height == 0) return std::nullopt;
  const std::uint64_t product = std::uint64_t{strip} * strip_height;
  const auto top = static_cast<std::uint32_t>(std::min<std::uint64_t>(product, UINT32_MAX));
  if (top >= frame_height) return std::nullopt;
  const std::uint32_t rows = std::min({strip_height, texture_height, frame_height - top});
  if (rows == 0) return std::nullopt;
  const auto h = static_cast<float>(frame_height);
  return Strip{
      .rect = {-1.0f, 1.0f - 2.0f * static_cast<float>(top) / h, 1.0f,
               1.0f - 2.0f * static_cast<float>(std::uint64_t{top} + rows) / h},
      .crop = {std::min(static_cast<float>(frame_width) / static_cast<float>(texture_width), 1.0f),
               static_cast<float>(rows) / static_cast<float>(texture_height)},
  };
}

}  // namespace apple_media
