// Programs that know only bitmaps offer and take "image/bmp": a 14-byte file header and then a
// device-independent bitmap, which rdp_engine::dib turns into PNG and back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clipboard::desktop {

// The bitmap inside an "image/bmp" file, and the file around a bitmap: its header, then the
// bitmap's bytes.
std::optional<std::span<const std::uint8_t>> bmp_file_bitmap(std::span<const std::uint8_t> file);
inline constexpr std::size_t kBmpFileHeaderSize = 14;
std::array<std::uint8_t, kBmpFileHeaderSize> bmp_file_header(std::span<const std::uint8_t> dib);
std::vector<std::uint8_t> bmp_file(std::span<const std::uint8_t> dib);

}  // namespace clipboard::desktop
