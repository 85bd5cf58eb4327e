#include "rdp_engine/dib/dib.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "../wire/little_endian.hpp"

namespace rdp_engine::dib {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

bool size_allowed(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// The byte of a little-endian 4-byte pixel that a whole-byte mask selects.
std::optional<std::size_t> mask_byte(std::uint32_t mask) {
  switch (mask) {
    case 0x000000FFu: return 0;
    case 0x0000FF00u: return 1;
    case 0x00FF0000u: return 2;
    case 0xFF000000u: return 3;
    default: return std::nullopt;
  }
}

struct Layout {
  std::size_t red = 2;
  std::size_t green = 1;
  std::size_t blue = 0;
  std::optional<std::size_t> alpha;
  std::uint64_t masks_after_header = 0;  // bytes
};

std::optional<Layout> layout_of(std::span<const std::uint8_t> dib, std::uint32_t header, std::uint16_t bits,
                                std::uint32_t compression) {
  Layout layout;
  if (compression == kBiRgb && (bits == 24 || bits == 32)) {
    if (bits == 32) layout.alpha = 3;
    return layout;
  }
  if (compression != kBiBitfields || bits != 32) return std::nullopt;
  const bool short_header = header < 56;
  const std::size_t masks_at = short_header ? header : 40;
  if (std::uint64_t{masks_at} + 12 > dib.size()) return std::nullopt;
  const auto red = mask_byte(wire::u32(dib, masks_at));
  const auto green = mask_byte(wire::u32(dib, masks_at + 4));
  const auto blue = mask_byte(wire::u32(dib, masks_at + 8));
  if (!red || !green || !blue) return std::nullopt;
  layout.red = *red;
  layout.green = *green;
  layout.blue = *blue;
  if (short_header) {
    layout.masks_after_header = 12;
  } else if (const std::uint32_t alpha_mask = wire::u32(dib, 52); alpha_mask != 0) {
    layout.alpha = mask_byte(alpha_mask);
    if (!layout.alpha) return std::nullopt;
  }
  return layout;
}

// libpng reports errors by longjmp. The frames that call into it hold only trivially
// destructible values, and everything with a destructor lives in their callers.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

struct Sink {
  std::vector<std::uint8_t>* bytes;
};

void write_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");
}
void flush_nothing(png_structp) {}

// The bitmap's pixels, one PNG row at a time.
struct DibRows {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t stride = 0;
  std::size_t bytes_per_pixel = 4;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  Layout layout;
  bool opaque = false;  // alpha read as 255

  void to_rgba(std::uint32_t y, std::uint8_t* out) const {
    const std::uint32_t stored = top_down ? y : height - 1 - y;
    const std::uint8_t* in = pixels + stored * stride;
    for (std::uint32_t x = 0; x < width; ++x, in += bytes_per_pixel, out += 4) {
      out[0] = in[layout.red];
      out[1] = in[layout.green];
      out[2] = in[layout.blue];
      out[3] = opaque ? 255 : in[*layout.alpha];
    }
  }

  bool any_alpha() const {
    if (!layout.alpha) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = pixels + y * stride + *layout.alpha;
      for (std::uint32_t x = 0; x < width; ++x, in += bytes_per_pixel)
        if (*in != 0) return true;
    }
    return false;
  }
};

// `row` holds one RGBA row; no image-sized buffer sits between the bitmap and the encoder.
bool encode_rows(png_structp png, png_infop info, const DibRows& rows, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, rows.width, rows.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A clipboard image is wanted at once: the fastest deflate with one cheap row filter is several
  // times faster than libpng's defaults at a modestly larger file.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    rows.to_rgba(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->at) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

struct DecodedHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = 0;
  int bit_depth = 0;
  std::size_t row_bytes = 0;
  int passes = 1;
};

// Reads the header and asks for 8-bit samples: palettes and transparency expanded, small gray
// depths widened, 16-bit samples cut. No gamma or alpha-mode transform is set, so the samples
// reach us as they are stored.
bool read_header(png_structp png, png_infop info, DecodedHeader& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  out.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colour_type = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.row_bytes = png_get_rowbytes(png, info);
  return true;
}

// The decoded rows into the bitmap, bottom-up, in blue, green, red, alpha order.
struct BitmapRows {
  std::uint8_t* pixels = nullptr;  // after the header
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int samples = 4;

  void from_decoded(std::uint32_t y, const std::uint8_t* from) const {
    std::uint8_t* to = pixels + std::size_t{height - 1 - y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, from += samples, to += 4) {
      const bool gray = samples < 3;
      to[0] = gray ? from[0] : from[2];
      to[1] = gray ? from[0] : from[1];
      to[2] = from[0];
      to[3] = samples == 2 ? from[1] : samples == 4 ? from[3] : 255;
    }
  }
};

// An interlaced image needs all its rows for every pass; `decoded` holds them. Any other goes
// through the one row `decoded` holds straight into the bitmap.
bool read_rows(png_structp png, std::uint8_t* decoded, std::size_t row_bytes, int passes, const BitmapRows& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (passes == 1) {
    for (std::uint32_t y = 0; y < rows.height; ++y) {
      png_read_row(png, decoded, nullptr);
      rows.from_decoded(y, decoded);
    }
  } else {
    for (int pass = 0; pass < passes; ++pass)
      for (std::uint32_t y = 0; y < rows.height; ++y) png_read_row(png, decoded + y * row_bytes, nullptr);
    for (std::uint32_t y = 0; y < rows.height; ++y) rows.from_decoded(y, decoded + y * row_bytes);
  }
  png_read_end(png, nullptr);
  return true;
}

int samples_of(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

void write_v5_header(std::uint8_t* h, std::uint32_t width, std::uint32_t height) {
  std::memset(h, 0, kV5HeaderSize);
  put_u32(h + 0, kV5HeaderSize);
  put_u32(h + 4, width);
  put_u32(h + 8, height);
  put_u16(h + 12, 1);
  put_u16(h + 14, 32);
  put_u32(h + 16, kBiBitfields);
  put_u32(h + 20, width * height * 4);
  put_u32(h + 24, 2835);
  put_u32(h + 28, 2835);
  put_u32(h + 40, 0x00FF0000u);
  put_u32(h + 44, 0x0000FF00u);
  put_u32(h + 48, 0x000000FFu);
  put_u32(h + 52, 0xFF000000u);
  put_u32(h + 56, 0x73524742u);  // LCS_sRGB
  put_u32(h + 108, 4);           // LCS_GM_IMAGES
}

}  // namespace

std::optional<std::vector<std::uint8_t>> dib_to_png(std::span<const std::uint8_t> dib) {
  if (dib.size() < 4) return std::nullopt;
  const std::uint32_t header = wire::u32(dib, 0);
  if (header < 40 || header > dib.size()) return std::nullopt;
  const auto width_field = static_cast<std::int32_t>(wire::u32(dib, 4));
  const auto height_field = static_cast<std::int32_t>(wire::u32(dib, 8));
  if (width_field < 0) return std::nullopt;
  const bool top_down = height_field < 0;
  const std::int64_t height_magnitude = top_down ? -std::int64_t{height_field} : height_field;
  if (!size_allowed(static_cast<std::uint64_t>(width_field), static_cast<std::uint64_t>(height_magnitude)))
    return std::nullopt;
  const auto width = static_cast<std::uint32_t>(width_field);
  const auto height = static_cast<std::uint32_t>(height_magnitude);

  const auto layout = layout_of(dib, header, wire::u16(dib, 14), wire::u32(dib, 16));
  if (!layout) return std::nullopt;
  const std::size_t bytes_per_pixel = wire::u16(dib, 14) / 8;
  const std::uint64_t stride = (std::uint64_t{width} * bytes_per_pixel + 3) / 4 * 4;
  const std::uint64_t pixels_at = std::uint64_t{header} + 4 * std::uint64_t{wire::u32(dib, 32)} + layout->masks_after_header;
  if (pixels_at > dib.size() || (dib.size() - pixels_at) / stride < height) return std::nullopt;

  DibRows rows{dib.data() + pixels_at, stride, bytes_per_pixel, width, height, top_down, *layout, false};
  rows.opaque = !rows.any_alpha();
  std::vector<std::uint8_t> row(std::size_t{width} * 4);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> encoded;
  Sink sink{&encoded};
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  const bool written = info && encode_rows(png, info, rows, row.data());
  png_destroy_write_struct(&png, &info);
  if (!written) return std::nullopt;
  return encoded;
}

std::optional<std::vector<std::uint8_t>> png_to_dib(std::span<const std::uint8_t> png_bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  struct Destroy {
    png_structp* png;
    png_infop* info;
    ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
  } destroy{&png, &info};
  if (!info) return std::nullopt;

  Source source{png_bytes};
  png_set_read_fn(png, &source, read_bytes);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kDecoderMemoryLimit);
  DecodedHeader decoded;
  if (!read_header(png, info, decoded)) return std::nullopt;
  if (!size_allowed(decoded.width, decoded.height) || decoded.bit_depth != 8) return std::nullopt;
  const int samples = samples_of(decoded.colour_type);
  if (samples == 0 || decoded.row_bytes < std::size_t{decoded.width} * samples) return std::nullopt;

  const std::size_t pixel_count = std::size_t{decoded.width} * decoded.height;
  std::vector<std::uint8_t> out(kV5HeaderSize + pixel_count * 4);
  write_v5_header(out.data(), decoded.width, decoded.height);
  std::vector<std::uint8_t> rows_decoded(decoded.row_bytes * (decoded.passes == 1 ? 1 : decoded.height));
  const BitmapRows rows{out.data() + kV5HeaderSize, decoded.width, decoded.height, samples};
  if (!read_rows(png, rows_decoded.data(), decoded.row_bytes, decoded.passes, rows)) return std::nullopt;
  return out;
}

}  // namespace rdp_engine::dib
