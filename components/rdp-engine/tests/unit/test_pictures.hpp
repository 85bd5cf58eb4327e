// The checked-in test pictures of the codec oracles (plasma, text and UI, gradients; sizes not
// multiples of 64), and the distance between two pictures.
#pragma once

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rdp_engine::test {

struct TestPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> bgra;  // top row first
};

inline const char* const picture_names[] = {"plasma.png", "text_ui.png", "gradients.png"};

// Empty when the file cannot be read.
inline TestPicture load_picture(const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(CODEC_IMAGES_DIR) + "/" + name;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;
  TestPicture out;
  out.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) return {};
  out.width = static_cast<std::uint16_t>(image.width);
  out.height = static_cast<std::uint16_t>(image.height);
  return out;
}

// A w x h part of the picture from (x, y); a part reaching past its edges repeats the last column
// and row, as a host pads a bitmap to its encoder's width.
inline TestPicture crop(const TestPicture& p, std::uint32_t x, std::uint32_t y, std::uint16_t w, std::uint16_t h) {
  TestPicture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t row = 0; row < h; ++row) {
    for (std::uint32_t col = 0; col < w; ++col) {
      const std::size_t from = std::size_t{std::min<std::uint32_t>(y + row, p.height - 1u)} * p.width +
                               std::min<std::uint32_t>(x + col, p.width - 1u);
      std::copy_n(&p.bgra[from * 4], 4, &out.bgra[(std::size_t{row} * w + col) * 4]);
    }
  }
  return out;
}

// The picture cut into bitmaps of at most 64 x 64 as a host sends them: the last column's
// bitmaps are padded to a width of a multiple of 4, and draw only the picture's part.
struct Tile {
  std::uint16_t x, y, width, height, bitmap_width;
};

inline std::vector<Tile> tiles_of(const TestPicture& p) {
  std::vector<Tile> out;
  for (std::uint16_t y = 0; y < p.height; y = static_cast<std::uint16_t>(y + 64)) {
    for (std::uint16_t x = 0; x < p.width; x = static_cast<std::uint16_t>(x + 64)) {
      const auto w = static_cast<std::uint16_t>(std::min(64, p.width - x));
      const auto h = static_cast<std::uint16_t>(std::min(64, p.height - y));
      out.push_back({x, y, w, h, static_cast<std::uint16_t>((w + 3) / 4 * 4)});
    }
  }
  return out;
}

// The picture upside down, for FreeRDP's encoders, which read rows bottom-up.
inline std::vector<std::uint8_t> flipped(const TestPicture& p) {
  const std::size_t stride = std::size_t{p.width} * 4;
  std::vector<std::uint8_t> out(p.bgra.size());
  for (std::size_t y = 0; y < p.height; ++y) {
    std::copy_n(&p.bgra[(p.height - 1 - y) * stride], stride, &out[y * stride]);
  }
  return out;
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
