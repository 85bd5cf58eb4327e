/*
 * Turns wire pixels into opaque 32-bit framebuffer pixels. The constructor does the work that
 * depends on the format once: it builds a scaling table for each channel whose maximum is not 255
 * and notes whether the wire layout already matches. The conversions then either just set alpha or
 * go pixel by pixel through the inline functions of the header.
 */
#include "pixel_converter.hpp"

#include <algorithm>
#include <bit>

namespace rfb_protocol::decoder::detail {

PixelConverter::PixelConverter(const types::PixelFormat& format)
    : bpp_(std::clamp<std::size_t>(format.bits_per_pixel / 8, 1, 4)), big_endian_(format.big_endian) {
  auto make = [](std::uint16_t max, std::uint8_t shift) {
    Channel c;
    c.shift = shift;
    c.max = max;
    if (max != 255) {
      c.table.resize(std::size_t{max} + 1);
      for (std::uint32_t v = 0; v <= max; ++v) {
        // Scales 0..max to 0..255, rounding down: with a maximum of 31, 16 becomes 131 and 31
        // becomes 255. A maximum of 0 gives a table of one zero, and the lower bound of 1 avoids
        // dividing by zero.
        c.table[v] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v * 255u / std::max<std::uint32_t>(max, 1), 255));
      }
    }
    return c;
  };
  red_ = make(format.red_max, format.red_shift);
  green_ = make(format.green_max, format.green_shift);
  blue_ = make(format.blue_max, format.blue_shift);
  native_ = bpp_ == 4 && !big_endian_ && format.red_max == 255 && format.green_max == 255 &&
            format.blue_max == 255 && format.red_shift == 16 && format.green_shift == 8 && format.blue_shift == 0;
}

namespace {

// The wire already holds blue, green, red and a fourth byte; only alpha changes.
void set_alpha(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    // Copied through memcpy because the wire bytes need not be aligned for a 32-bit load.
    std::memcpy(&v, src + i * 4, 4);
    v |= 0xFF000000u;
    std::memcpy(dst + i * 4, &v, 4);
  }
}

}  // namespace

void PixelConverter::convert(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) const {
  if (native_) {
    set_alpha(src, n, dst);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) store_pixel(dst + i * 4, convert_one(src + i * bpp_));
}

void PixelConverter::convert_rows(const std::uint8_t* src, std::size_t width, std::size_t rows, std::uint8_t* dst,
                                  std::size_t dst_stride) const {
  const std::size_t src_stride = width * bpp_;
  if (native_) {
    // Packed rows into packed rows are one run.
    if (dst_stride == width * 4) {
      set_alpha(src, width * rows, dst);
      return;
    }
    for (std::size_t y = 0; y < rows; ++y) set_alpha(src + y * src_stride, width, dst + y * dst_stride);
    return;
  }
  for (std::size_t y = 0; y < rows; ++y) convert(src + y * src_stride, width, dst + y * dst_stride);
}

}  // namespace rfb_protocol::decoder::detail
