// Conversion of wire pixels to the framebuffer's blue, green, red, alpha bytes, prepared once
// per pixel format so that the row loops do no per-pixel format decisions beyond one branch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rfb_protocol/types.hpp"

namespace rfb_protocol::decoder::detail {

class PixelConverter {
 public:
  explicit PixelConverter(const types::PixelFormat& format);

  std::size_t bytes_per_pixel() const { return bpp_; }
  // The layout this decoder writes natively: 32-bit little-endian, red at 16, green at 8,
  // blue at 0, 8 bits each.
  bool native() const { return native_; }

  std::uint32_t read_raw(const std::uint8_t* src) const {
    switch (bpp_) {
      case 1:
        return src[0];
      case 2:
        return big_endian_ ? (std::uint32_t{src[0]} << 8) | src[1] : (std::uint32_t{src[1]} << 8) | src[0];
      case 3:
        return big_endian_ ? (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2]
                           : (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
      default:
        return big_endian_ ? (std::uint32_t{src[0]} << 24) | (std::uint32_t{src[1]} << 16) |
                                 (std::uint32_t{src[2]} << 8) | src[3]
                           : (std::uint32_t{src[3]} << 24) | (std::uint32_t{src[2]} << 16) |
                                 (std::uint32_t{src[1]} << 8) | src[0];
    }
  }

  // 0xAARRGGBB with alpha 255.
  std::uint32_t from_raw(std::uint32_t raw) const {
    if (native_) return raw | 0xFF000000u;
    return 0xFF000000u | (std::uint32_t{scale(red_, raw)} << 16) | (std::uint32_t{scale(green_, raw)} << 8) |
           scale(blue_, raw);
  }

  std::uint32_t convert_one(const std::uint8_t* src) const { return from_raw(read_raw(src)); }

  // n wire pixels to n framebuffer pixels.
  void convert(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) const;
  // A block of packed wire rows, width pixels each, to rows dst_stride bytes apart.
  void convert_rows(const std::uint8_t* src, std::size_t width, std::size_t rows, std::uint8_t* dst,
                    std::size_t dst_stride) const;

 private:
  struct Channel {
    std::uint32_t shift = 0;
    std::uint32_t max = 0;
    std::vector<std::uint8_t> table;  // empty when the maximum is 255
  };
  static std::uint8_t scale(const Channel& c, std::uint32_t raw) {
    std::uint32_t v = (raw >> c.shift) & c.max;
    return c.table.empty() ? static_cast<std::uint8_t>(v) : c.table[v];
  }

  std::size_t bpp_;
  bool big_endian_;
  bool native_;
  Channel red_, green_, blue_;
};

inline void store_pixel(std::uint8_t* dst, std::uint32_t pixel) { std::memcpy(dst, &pixel, 4); }

inline std::uint32_t pixel_from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

}  // namespace rfb_protocol::decoder::detail
