// The framing of AVC420 and AVC444 bitmap streams (MS-RDPEGFX): region metablocks and the H.264
// bitstreams they describe, cut to the surface into the frame a compositor decodes. No H.264 is
// decoded here; the bitstreams are slices of the command's data.
#pragma once

#include <velmarquin/gfx/compositor.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdp_engine::egfx {

inline constexpr std::uint16_t codec_avc420 = 0x000B;
inline constexpr std::uint16_t codec_avc444 = 0x000E;

// The bitstreams of the layers one command carries.
struct AvcLayers {
  std::optional<std::span<const std::uint8_t>> luma;
  std::optional<std::span<const std::uint8_t>> chroma;
};

// Parses an AVC420 (codec_avc420) or AVC444 (codec_avc444) command's framing; each layer's
// regions, cut to a surface of width x height and in the stream's order, go into luma_regions
// and chroma_regions (emptied first). An error text when the framing does not parse.
std::expected<AvcLayers, std::string> parse_avc_layers(std::uint16_t codec_id, std::span<const std::uint8_t> data,
                                                       std::uint16_t width, std::uint16_t height,
                                                       std::vector<velmarquin::gfx::Rect16>& luma_regions,
                                                       std::vector<velmarquin::gfx::Rect16>& chroma_regions);

// The same as one frame with region lists of its own.
std::expected<velmarquin::gfx::AvcFrame, std::string> parse_avc_frame(std::uint16_t codec_id,
                                                                      std::span<const std::uint8_t> data,
                                                                      std::uint16_t width, std::uint16_t height);

}  // namespace rdp_engine::egfx
