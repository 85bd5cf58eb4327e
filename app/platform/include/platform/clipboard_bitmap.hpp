// Bitmaps on the clipboard as PNG and back. Programs that know only bitmaps offer and take
// "image/bmp": a 14-byte file header and then a device-independent bitmap, which is what the
// two conversions read and write. Both give nothing for input outside their limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clipboard::desktop {

// A bitmap (header of at least 40 bytes, 24 or 32 bits, BI_RGB or byte-wide BI_BITFIELDS) as an
// RGBA PNG; a bitmap whose alpha bytes are all 0 is taken as opaque.
std::optional<std::vector<std::uint8_t>> dibv5_to_png(std::span<const std::uint8_t> dib);

// An 8-bit grayscale, RGB, grayscale-alpha or RGBA PNG as a 124-byte version 5 header and
// 32-bit bottom-up pixels in blue, green, red, alpha order.
std::optional<std::vector<std::uint8_t>> png_to_dibv5(std::span<const std::uint8_t> png);

// The bitmap inside an "image/bmp" file, and the file around a bitmap.
std::optional<std::span<const std::uint8_t>> bmp_file_bitmap(std::span<const std::uint8_t> file);
std::vector<std::uint8_t> bmp_file(std::span<const std::uint8_t> dib);

}  // namespace clipboard::desktop
