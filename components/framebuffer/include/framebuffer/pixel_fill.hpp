// Filling a block of 4-byte pixels in memory: the loop behind Framebuffer::fill_rect, inline so
// that decoders painting many small runs into a lent view pay no call per run.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace framebuffer {

namespace detail {

// The pixel's bytes least significant first, twice, whatever the host's byte order.
inline std::uint64_t pixel_pair(std::uint32_t pixel) {
    if constexpr (std::endian::native == std::endian::little) {
        return (std::uint64_t{pixel} << 32) | pixel;
    } else {
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(pixel >> (8 * (i % 4)));
        std::uint64_t pair = 0;
        std::memcpy(&pair, bytes.data(), sizeof pair);
        return pair;
    }
}

// Eight pixels per step, then pairs, then the odd one; stores are unaligned-safe.
inline void fill_row(std::uint8_t* out, std::size_t pixels, std::uint64_t pair) {
    std::size_t n = pixels;
    for (; n >= 8; n -= 8, out += 32) {
        std::memcpy(out, &pair, 8);
        std::memcpy(out + 8, &pair, 8);
        std::memcpy(out + 16, &pair, 8);
        std::memcpy(out + 24, &pair, 8);
    }
    for (; n >= 2; n -= 2, out += 8) std::memcpy(out, &pair, 8);
    if (n == 1) std::memcpy(out, &pair, 4);
}

}  // namespace detail

// width x height pixels from `out`, rows `stride` bytes apart; the caller keeps them inside.
// Stores `pixel` least significant byte first.
inline void fill_pixels(std::uint8_t* out, std::size_t stride, std::uint32_t width, std::uint32_t height,
                        std::uint32_t pixel) {
    const std::uint64_t pair = detail::pixel_pair(pixel);
    if (width == 16) {
        // Hextile's whole tiles: one row is fixed steps.
        for (std::uint32_t i = 0; i < height; ++i, out += stride) {
            for (std::size_t at = 0; at < 64; at += 8) std::memcpy(out + at, &pair, 8);
        }
        return;
    }
    if (width == 1) {
        // Glyph strokes: a column of single pixels.
        for (std::uint32_t i = 0; i < height; ++i, out += stride) std::memcpy(out, &pair, 4);
        return;
    }
    for (std::uint32_t i = 0; i < height; ++i, out += stride) detail::fill_row(out, width, pair);
}

}  // namespace framebuffer
