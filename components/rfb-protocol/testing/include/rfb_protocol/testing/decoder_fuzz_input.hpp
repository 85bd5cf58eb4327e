// What the fuzz targets of the server-stream decoder read their input as: a byte of read sizes,
// a byte that picks the pixel format (bits 0 and 1; the others are the target's), then what the
// server sends to a small framebuffer under tight limits.
#pragma once

#include <cstdint>

#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/types.hpp"

namespace rfb_protocol::testing {

inline constexpr std::uint32_t kFuzzWidth = 320;  // the captured seeds' size; wider updates are refused
inline constexpr std::uint32_t kFuzzHeight = 240;

inline types::PixelFormat fuzz_pixel_format(std::uint8_t choice) {
  switch (choice % 4) {
    case 1: return {16, 16, false, true, 31, 63, 31, 11, 5, 0};
    case 2: return {32, 32, true, true, 255, 255, 255, 0, 8, 16};
    case 3: return {8, 8, false, true, 7, 7, 3, 0, 3, 6};
    default: return {};
  }
}

inline decoder::DecoderLimits fuzz_limits() {
  decoder::DecoderLimits limits;
  limits.max_framebuffer_bytes = 4u << 20;
  limits.max_clipboard_bytes = 1u << 16;
  limits.max_compressed_payload = 1u << 20;
  limits.max_displays = 8;
  limits.max_media_info_payload = 4096;
  limits.max_width = 1024;
  limits.max_height = 1024;
  limits.max_cursor_dimension = 64;
  limits.max_rectangles_per_update = 256;
  return limits;
}

}  // namespace rfb_protocol::testing
