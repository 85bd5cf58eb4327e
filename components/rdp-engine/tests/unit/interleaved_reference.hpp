// FreeRDP's interleaved encoder and decoder as the oracles use them.
#pragma once

#include "test_pictures.hpp"

#include <freerdp/codec/color.h>
#include <freerdp/codec/interleaved.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rdp_engine::test {

// At most 64 x 64 pixels, rows a multiple of 4 wide; empty when the encoder refuses.
inline std::vector<std::uint8_t> freerdp_interleaved_encode(BITMAP_INTERLEAVED_CONTEXT* encoder,
                                                            const TestPicture& bitmap, std::uint32_t bpp) {
  std::vector<std::uint8_t> stream(64 * 64 * 4 + 64);
  UINT32 length = static_cast<UINT32>(stream.size());
  if (!interleaved_compress(encoder, stream.data(), &length, bitmap.width, bitmap.height, bitmap.bgra.data(),
                            PIXEL_FORMAT_BGRX32, bitmap.width * 4u, 0, 0, nullptr, bpp)) {
    return {};
  }
  stream.resize(length);
  return stream;
}

// FreeRDP's decoder output at 15, 16 or 24 bits in the source format, rows flipped back to the
// wire's bottom-up order.
inline std::vector<std::uint8_t> freerdp_interleaved_decode_raw(const std::vector<std::uint8_t>& stream,
                                                                std::uint32_t w, std::uint32_t h, std::uint32_t bpp) {
  const UINT32 format = bpp == 24 ? PIXEL_FORMAT_BGR24 : bpp == 16 ? PIXEL_FORMAT_RGB16 : PIXEL_FORMAT_RGB15;
  const std::size_t row = std::size_t{w} * (bpp == 24 ? 3 : 2);
  BITMAP_INTERLEAVED_CONTEXT* context = bitmap_interleaved_context_new(FALSE);
  std::vector<std::uint8_t> top_down(row * h);
  const bool ok = interleaved_decompress(context, stream.data(), static_cast<UINT32>(stream.size()), w, h, bpp,
                                         top_down.data(), format, static_cast<UINT32>(row), 0, 0, w, h, nullptr);
  bitmap_interleaved_context_free(context);
  if (!ok) return {};
  std::vector<std::uint8_t> wire(top_down.size());
  for (std::uint32_t y = 0; y < h; ++y) std::copy_n(&top_down[(h - 1 - y) * row], row, &wire[y * row]);
  return wire;
}

}  // namespace rdp_engine::test
