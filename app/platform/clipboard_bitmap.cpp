#include "platform/clipboard_bitmap.hpp"

#include <png.h>

#include <array>
#include <cstring>

#include "platform/clipboard_contents.hpp"

namespace clipboard::desktop {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kV5HeaderSize = 124;
constexpr std::size_t kFileHeaderSize = 14;

std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
         std::uint32_t{d[at + 3]} << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
std::uint32_t be32_at(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

// The byte of a 4-byte pixel that a whole-byte mask selects.
std::optional<std::size_t> mask_byte(std::uint32_t mask) {
  switch (mask) {
    case 0x000000FFu: return 0;
    case 0x0000FF00u: return 1;
    case 0x00FF0000u: return 2;
    case 0xFF000000u: return 3;
    default: return std::nullopt;
  }
}

struct Channels {
  std::size_t red = 2;
  std::size_t green = 1;
  std::size_t blue = 0;
  std::optional<std::size_t> alpha;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> dibv5_to_png(std::span<const std::uint8_t> dib) {
  if (dib.size() < 4) return std::nullopt;
  const std::uint32_t header = u32_at(dib, 0);
  if (header < 40 || header > dib.size()) return std::nullopt;
  const auto width_signed = static_cast<std::int32_t>(u32_at(dib, 4));
  const auto height_signed = static_cast<std::int32_t>(u32_at(dib, 8));
  if (width_signed < 0 || height_signed == INT32_MIN) return std::nullopt;
  const bool top_down = height_signed < 0;
  const auto width = static_cast<std::uint32_t>(width_signed);
  const auto height = static_cast<std::uint32_t>(top_down ? -height_signed : height_signed);
  if (!image_size_allowed(width, height)) return std::nullopt;
  const std::uint16_t bits = u16_at(dib, 14);
  const std::uint32_t compression = u32_at(dib, 16);
  const std::uint32_t colours_used = u32_at(dib, 32);

  Channels channels;
  std::size_t pixels_at = header;
  if (compression == kBiRgb && (bits == 24 || bits == 32)) {
    if (bits == 32) channels.alpha = 3;
  } else if (compression == kBiBitfields && bits == 32) {
    // A header of up to 55 bytes has its colour masks after it.
    const bool trailing = header <= 55;
    const std::size_t masks_at = trailing ? header : 40;
    if (masks_at + 12 > dib.size()) return std::nullopt;
    auto red = mask_byte(u32_at(dib, masks_at));
    auto green = mask_byte(u32_at(dib, masks_at + 4));
    auto blue = mask_byte(u32_at(dib, masks_at + 8));
    if (!red || !green || !blue) return std::nullopt;
    channels = {*red, *green, *blue, std::nullopt};
    if (!trailing) {
      const std::uint32_t alpha_mask = u32_at(dib, 52);
      if (alpha_mask != 0) {
        channels.alpha = mask_byte(alpha_mask);
        if (!channels.alpha) return std::nullopt;
      }
    } else {
      pixels_at += 12;
    }
  } else {
    return std::nullopt;
  }
  pixels_at += std::size_t{colours_used} * 4;
  const std::size_t bytes_per_pixel = bits / 8;
  const std::size_t row_bytes = (std::size_t{width} * bytes_per_pixel + 3) / 4 * 4;
  if (pixels_at > dib.size() || (dib.size() - pixels_at) / row_bytes < height) return std::nullopt;

  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t stored = top_down ? y : height - 1 - y;
    const std::uint8_t* in = dib.data() + pixels_at + stored * row_bytes;
    std::uint8_t* out = rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, in += bytes_per_pixel, out += 4) {
      out[0] = in[channels.red];
      out[1] = in[channels.green];
      out[2] = in[channels.blue];
      out[3] = channels.alpha ? in[*channels.alpha] : 255;
      any_alpha = any_alpha || out[3] != 0;
    }
  }
  if (channels.alpha && !any_alpha)
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) return std::nullopt;
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  png.resize(size);
  return png;
}

std::optional<std::vector<std::uint8_t>> png_to_dibv5(std::span<const std::uint8_t> png) {
  // The header chunk decides before anything is decoded: size, 8 bits a sample, no palette.
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 33 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) return std::nullopt;
  if (be32_at(png, 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint32_t width = be32_at(png, 16);
  const std::uint32_t height = be32_at(png, 20);
  const std::uint8_t depth = png[24];
  const std::uint8_t colour = png[25];
  const bool known_colour = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB ||
                            colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA;
  if (!image_size_allowed(width, height) || depth != 8 || !known_colour) return std::nullopt;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGRA;
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> block(kV5HeaderSize + row_bytes * height);
  // A negative stride writes the last row first, as a bottom-up bitmap keeps them.
  if (!png_image_finish_read(&image, nullptr, block.data() + kV5HeaderSize, -static_cast<png_int_32>(row_bytes),
                             nullptr))
    return std::nullopt;

  std::uint8_t* h = block.data();
  put_u32(h + 0, kV5HeaderSize);
  put_u32(h + 4, width);
  put_u32(h + 8, height);
  put_u16(h + 12, 1);
  put_u16(h + 14, 32);
  put_u32(h + 16, kBiBitfields);
  put_u32(h + 20, static_cast<std::uint32_t>(row_bytes * height));
  put_u32(h + 24, 2835);
  put_u32(h + 28, 2835);
  put_u32(h + 40, 0x00FF0000u);
  put_u32(h + 44, 0x0000FF00u);
  put_u32(h + 48, 0x000000FFu);
  put_u32(h + 52, 0xFF000000u);
  put_u32(h + 56, 0x73524742u);  // sRGB
  put_u32(h + 108, 4);           // pictures
  return block;
}

std::optional<std::span<const std::uint8_t>> bmp_file_bitmap(std::span<const std::uint8_t> file) {
  if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  return file.subspan(kFileHeaderSize);
}

std::vector<std::uint8_t> bmp_file(std::span<const std::uint8_t> dib) {
  std::vector<std::uint8_t> file(kFileHeaderSize + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  put_u32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
  const std::uint32_t header = dib.size() >= 4 ? u32_at(dib, 0) : 0;
  put_u32(file.data() + 10, static_cast<std::uint32_t>(kFileHeaderSize + header));
  std::copy(dib.begin(), dib.end(), file.begin() + kFileHeaderSize);
  return file;
}

}  // namespace clipboard::desktop
