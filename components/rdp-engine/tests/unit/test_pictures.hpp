// Test pictures for the codec oracles (plasma, text and UI, gradients) and their distance.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdp_engine::test {

enum class Picture : std::uint8_t { Plasma, TextAndUi, Gradients };

// width x height pixels, blue, green, red, 255, top row first.
inline std::vector<std::uint8_t> picture(Picture kind, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &bgrx[(std::size_t{y} * width + x) * 4];
      if (kind == Picture::Plasma) {
        const double v = std::sin(x / 9.0) + std::sin(y / 7.0) + std::sin((x + y) / 13.0);
        p[0] = static_cast<std::uint8_t>(127 + 40 * v);
        p[1] = static_cast<std::uint8_t>(127 + 40 * std::sin(v * 2));
        p[2] = static_cast<std::uint8_t>(127 + 40 * std::cos(v * 3));
      } else if (kind == Picture::TextAndUi) {  // hard edges on flat fields
        const bool glyph = ((x / 3) * 7 + (y / 5) * 13) % 11 < 3 && (y % 16) < 11 && (x % 200) < 150;
        const bool bar = y < 24 || (x + 40 > width);
        p[0] = glyph ? 20 : bar ? 200 : 245;
        p[1] = glyph ? 20 : bar ? 120 : 245;
        p[2] = glyph ? 30 : bar ? 40 : 245;
      } else {
        p[0] = static_cast<std::uint8_t>(x * 255 / width);
        p[1] = static_cast<std::uint8_t>(y * 255 / height);
        p[2] = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
      }
      p[3] = 0xFF;
    }
  }
  return bgrx;
}

// Over blue, green and red; 99 for equal pictures.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i + c]) - b[i + c];
      sum += d * d;
      ++n;
    }
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

}  // namespace rdp_engine::test
