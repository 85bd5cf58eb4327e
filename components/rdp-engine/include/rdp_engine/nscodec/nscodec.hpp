// NSCodec bitmap streams (MS-RDPNSCODEC), as ClearCodec carries them in its subcodec regions:
// run-length planes of luma, orange and green chroma (optionally subsampled) and alpha, turned
// into blue, green, red, alpha. Every plane is decoded to exactly the size its region gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace rdp_engine::nscodec {

enum class NscError : std::uint8_t {
  StreamShorterThanHeader,
  ColourLossLevel,
  SubsamplingLevel,
  PlaneMissing,
  PlaneLengthsDiffer,
  PlaneLongerThanRawSize,
  PlaneWithoutEndData,
  RunWithoutLength,
  LongRunWithoutLength,
  RunsPastPlane,
  PlaneNotFilled,
};

std::string_view to_text(NscError error);

inline constexpr std::size_t header_size = 20;

// Undoes one plane's run-length coding into out, which ends up exactly raw_size bytes long (it
// is emptied on failure).
std::expected<void, NscError> decode_nscodec_plane(std::span<const std::uint8_t> compressed, std::size_t raw_size,
                                                   std::vector<std::uint8_t>& out);

// Luma, orange chroma, green chroma and alpha, reused from one stream to the next.
using NscPlanes = std::array<std::vector<std::uint8_t>, 4>;

// Decodes a width x height stream into dst, row r starting at byte r x stride, four bytes a pixel
// (blue, green, red, alpha). dst must hold (height - 1) x stride + width x 4 bytes.
std::expected<void, NscError> decode_nscodec(std::span<const std::uint8_t> data, std::uint16_t width,
                                             std::uint16_t height, NscPlanes& planes, std::span<std::uint8_t> dst,
                                             std::size_t stride);

}  // namespace rdp_engine::nscodec
