// Decoding of one ZRLE tile from inflated bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "errors.hpp"
#include "pixel_converter.hpp"

namespace rfb_protocol::decoder::detail {

// Writes tw x th pixels (stride tw x 4) to out. The result is the tile's byte length, or
// nullopt when the bytes end before the tile does (nothing is consumed then).
std::expected<std::optional<std::size_t>, ProtocolError> decode_zrle_tile(std::span<const std::uint8_t> data,
                                                                         std::uint32_t tw, std::uint32_t th,
                                                                         const PixelConverter& converter,
                                                                         const types::PixelFormat& format,
                                                                         std::uint8_t* out);

// The same, one pixel at a time: the version the fast one is tested against.
std::expected<std::optional<std::size_t>, ProtocolError> decode_zrle_tile_reference(
    std::span<const std::uint8_t> data, std::uint32_t tw, std::uint32_t th, const PixelConverter& converter,
    const types::PixelFormat& format, std::uint8_t* out);

}  // namespace rfb_protocol::decoder::detail
