// An 8-bit interleaved RLE writer for the tests (the library's encoder has no 8-bit depth): 3-3-2
// palette indices of a picture, coded greedily with every kind of order, so that the decoders can
// be held to the picture by construction.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdp_engine::test {

// Red in the top three bits, green in the next three, blue in the last two; each spread over 0-255.
struct PaletteColour {
  std::uint8_t red, green, blue;
};

inline std::array<PaletteColour, 256> palette_332() {
  std::array<PaletteColour, 256> out{};
  for (unsigned i = 0; i < 256; ++i) {
    out[i] = {static_cast<std::uint8_t>((i >> 5) * 255 / 7), static_cast<std::uint8_t>((i >> 2 & 7) * 255 / 7),
              static_cast<std::uint8_t>((i & 3) * 255 / 3)};
  }
  return out;
}

// Indices of blue, green, red, alpha pixels, top row first.
inline std::vector<std::uint8_t> indices_332(const std::vector<std::uint8_t>& bgra) {
  std::vector<std::uint8_t> out(bgra.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((bgra[i * 4 + 2] & 0xE0) | (bgra[i * 4 + 1] >> 5) << 2 | bgra[i * 4] >> 6);
  }
  return out;
}

// Codes width x height indices (top row first) as the wire has them: rows bottom-up. An order
// that starts in the first row ends with it, and two background runs never follow each other,
// so that the first-row and inserted-foreground rules need not be modelled here.
inline std::vector<std::uint8_t> palette_rle(const std::vector<std::uint8_t>& top_down, std::uint32_t width,
                                             std::uint32_t height) {
  std::vector<std::uint8_t> px(top_down.size());
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(&top_down[std::size_t{height - 1 - y} * width], width, &px[std::size_t{y} * width]);
  }
  const std::size_t n = px.size();
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> literal;
  std::uint8_t fg = 0xFF;
  bool after_bg = false;
  auto above = [&](std::size_t i) -> std::uint8_t { return i >= width ? px[i - width] : 0; };
  // Regular orders hold 1-31 in five bits (0: a byte of length - 32 follows), lite ones 1-15 in
  // four (0: a byte of length - 16); longer runs take the mega form with 16 bits.
  auto header = [&](std::uint8_t regular, bool lite, std::uint8_t mega, std::size_t length) {
    const std::size_t field = lite ? 15 : 31;
    if (length <= field) {
      out.push_back(static_cast<std::uint8_t>(regular << (lite ? 4 : 5) | length));
    } else if (length <= field + 256) {
      out.push_back(static_cast<std::uint8_t>(regular << (lite ? 4 : 5)));
      out.push_back(static_cast<std::uint8_t>(length - field - 1));
    } else {
      out.insert(out.end(), {mega, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
    }
  };
  auto flush = [&] {
    if (literal.empty()) return;
    if (literal.size() == 1 && (literal[0] == 0xFF || literal[0] == 0x00)) {
      out.push_back(literal[0] ? 0xFD : 0xFE);  // white, black
    } else {
      header(0x04, false, 0xF4, literal.size());
      out.insert(out.end(), literal.begin(), literal.end());
    }
    literal.clear();
    after_bg = false;
  };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t limit = i < width ? width : n;  // first-row orders end with the row
    auto run = [&](auto same) {
      std::size_t j = i;
      while (j < limit && same(j)) ++j;
      return j - i;
    };
    const std::size_t bg = run([&](std::size_t j) { return px[j] == above(j); });
    const std::size_t colour = run([&](std::size_t j) { return px[j] == px[i]; });
    const std::size_t fg_run = run([&](std::size_t j) { return px[j] == (above(j) ^ fg); });
    const std::uint8_t new_fg = px[i] ^ above(i);
    const std::size_t set_fg_run = run([&](std::size_t j) { return px[j] == (above(j) ^ new_fg); });
    std::size_t pairs = 0;
    while (i + 2 * pairs + 1 < limit && px[i] != px[i + 1] && px[i + 2 * pairs] == px[i] &&
           px[i + 2 * pairs + 1] == px[i + 1]) {
      ++pairs;
    }
    // A mask of eight: each pixel either the one above or that xor the foreground.
    std::size_t mask_pixels = 0;
    std::uint8_t mask = 0;
    if (i + 8 <= limit) {
      for (; mask_pixels < 8; ++mask_pixels) {
        const std::size_t j = i + mask_pixels;
        if (px[j] == (above(j) ^ fg) && fg != 0) {
          mask = static_cast<std::uint8_t>(mask | 1u << mask_pixels);
        } else if (px[j] != above(j)) {
          break;
        }
      }
    }
    if (bg >= 3 && !after_bg) {
      flush();
      header(0x00, false, 0xF0, bg);
      i += bg;
      after_bg = true;
      continue;
    }
    std::size_t taken = 0;
    if (mask_pixels == 8 && mask != 0 && mask != 0xFF) {
      flush();
      if (mask == 0x03 || mask == 0x05) {
        out.push_back(mask == 0x03 ? 0xF9 : 0xFA);
      } else {
        out.push_back(0x41);  // eight pixels
        out.push_back(mask);
      }
      taken = 8;
    } else if (colour >= 4 && colour >= fg_run) {
      flush();
      header(0x03, false, 0xF3, colour);
      out.push_back(px[i]);
      taken = colour;
    } else if (fg_run >= 3) {
      flush();
      header(0x01, false, 0xF1, fg_run);
      taken = fg_run;
    } else if (set_fg_run >= 3 && new_fg != 0) {
      flush();
      fg = new_fg;
      header(0x0C, true, 0xF6, set_fg_run);
      out.push_back(fg);
      taken = set_fg_run;
    } else if (pairs >= 2) {
      flush();
      header(0x0E, true, 0xF8, pairs);
      out.push_back(px[i]);
      out.push_back(px[i + 1]);
      taken = 2 * pairs;
    } else {
      literal.push_back(px[i]);
      after_bg = false;  // the literal goes out before the next order
      i += 1;
      if (i == width) flush();  // the first row's literal ends with it
      continue;
    }
    after_bg = false;
    i += taken;
  }
  flush();
  return out;
}

}  // namespace rdp_engine::test
