// The float conversion the CPU drew with before it was restructured into row passes, kept as the
// oracle the faster one is held to.
#include "media_pixels_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "apple_media/strip.hpp"

namespace velmarquin::gfx::reference {
namespace {

using media_native::surface_store::DecodedFrameSnapshot;
using media_native::surface_store::DecodedSurface;
using media_native::surface_store::Plane;
using media_native::surface_store::PlaneLayout;

// Where an output column or row samples a plane, as GL_LINEAR with GL_CLAMP_TO_EDGE does.
struct Tap {
  int first = 0;
  int second = 0;
  float weight = 0;  // of `second`
};

// `count` pixels spread over `extent` of the texture coordinates of a plane `samples` wide.
std::vector<Tap> taps(std::uint32_t count, float extent, int samples) {
  std::vector<Tap> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float position = (static_cast<float>(i) + 0.5f) / static_cast<float>(count) * extent * static_cast<float>(samples) - 0.5f;
    const float below = std::floor(position);
    const int base = static_cast<int>(below);
    out[i] = {std::clamp(base, 0, samples - 1), std::clamp(base + 1, 0, samples - 1), position - below};
  }
  return out;
}

float mix(float a, float b, float t) { return a + (b - a) * t; }

// The two rows a row tap reads of a plane.
struct RowPair {
  const std::uint8_t* top;
  const std::uint8_t* bottom;
  float weight;
};
RowPair rows_of(const Plane& plane, const Tap& row) {
  return {plane.data + static_cast<std::ptrdiff_t>(row.first) * plane.linesize,
          plane.data + static_cast<std::ptrdiff_t>(row.second) * plane.linesize, row.weight};
}

// A plane's sample under a row pair and a column tap; `step` and `offset` pick one value of a pair.
float sample(const RowPair& rows, const Tap& column, int step, int offset) {
  const int a = column.first * step + offset;
  // A picture drawn at its own size samples its luma, and 4:4:4 its chroma, on the texels.
  if (rows.weight == 0 && column.weight == 0) return rows.top[a] * (1.0f / 255.0f);
  const int b = column.second * step + offset;
  return mix(mix(rows.top[a], rows.top[b], column.weight), mix(rows.bottom[a], rows.bottom[b], column.weight), rows.weight) *
         (1.0f / 255.0f);
}

constexpr int kCurveSteps = 8192;

struct Curves {
  std::array<float, kCurveSteps + 1> decode{};
  std::array<float, kCurveSteps + 1> encode{};
  Curves() {
    for (int i = 0; i <= kCurveSteps; ++i) {
      const double c = static_cast<double>(i) / kCurveSteps;
      decode[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
      encode[i] = static_cast<float>(c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
    }
  }
};

const Curves& curves() {
  static const Curves made;
  return made;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float look_up(const std::array<float, kCurveSteps + 1>& curve, float v) {
  return curve[static_cast<std::size_t>(clamp01(v) * kCurveSteps + 0.5f)];
}

std::uint32_t to_pixel(float r, float g, float b) {
  const auto level = [](float v) { return static_cast<std::uint32_t>(clamp01(v) * 255.0f + 0.5f); };
  return 0xFF000000u | (level(r) << 16) | (level(g) << 8) | level(b);
}

// The shaders' arithmetic: BT.709 from limited or full range, then from Display P3 to sRGB
// through linear light when the picture says P3.
template <bool full_range, bool p3>
std::uint32_t convert(float y, float cb, float cr) {
  if constexpr (full_range) {
    cb -= 0.5f;
    cr -= 0.5f;
  } else {
    y = (255.0f * y - 16.0f) / 219.0f;
    cb = (255.0f * cb - 128.0f) / 224.0f;
    cr = (255.0f * cr - 128.0f) / 224.0f;
  }
  float r = y + 1.5748f * cr, g = y - 0.1873f * cb - 0.4681f * cr, b = y + 1.8556f * cb;
  if constexpr (p3) {
    const Curves& c = curves();
    r = look_up(c.decode, r);
    g = look_up(c.decode, g);
    b = look_up(c.decode, b);
    const float lr = 1.2249401f * r - 0.2249404f * g;
    const float lg = -0.0420569f * r + 1.0420571f * g;
    const float lb = -0.0196376f * r - 0.0786361f * g + 1.0982735f * b;
    r = look_up(c.encode, lr);
    g = look_up(c.encode, lg);
    b = look_up(c.encode, lb);
  }
  return to_pixel(r, g, b);
}

struct StripPlan {
  Plane luma, chroma_b, chroma_r;
  std::vector<Tap> luma_columns, luma_rows, chroma_columns, chroma_rows;
  int step = 1;      // bytes from one chroma sample to the next
  int r_offset = 0;  // of Cr within a pair
};

template <bool full_range, bool p3>
void draw_rows(const StripPlan& plan, std::uint32_t width, std::uint32_t top, MediaRows rows, std::uint32_t* pixels,
               std::size_t stride) {
  for (std::uint32_t row = rows.first; row < rows.end; ++row) {
    std::uint32_t* out = pixels + (std::size_t{top} + row) * stride;
    const RowPair y_rows = rows_of(plan.luma, plan.luma_rows[row]);
    const RowPair b_rows = rows_of(plan.chroma_b, plan.chroma_rows[row]);
    const RowPair r_rows = rows_of(plan.chroma_r, plan.chroma_rows[row]);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float y = sample(y_rows, plan.luma_columns[x], 1, 0);
      const float cb = sample(b_rows, plan.chroma_columns[x], plan.step, 0);
      const float cr = sample(r_rows, plan.chroma_columns[x], plan.step, plan.r_offset);
      out[x] = convert<full_range, p3>(y, cb, cr);
    }
  }
}

// Rows `wanted` (of the strip's own rows) of a strip of `rows` rows at row `top`.
void draw_strip(const DecodedSurface& surface, bool full_range, bool p3, const apple_media::Strip& strip,
                std::uint32_t width, std::uint32_t top, std::uint32_t rows, MediaRows wanted, std::uint32_t* pixels,
                std::size_t stride) {
  const bool nv12 = surface.layout() == PlaneLayout::Nv12;
  StripPlan plan;
  plan.luma = surface.plane(0);
  plan.chroma_b = surface.plane(1);
  plan.chroma_r = nv12 ? plan.chroma_b : surface.plane(2);
  plan.luma_columns = taps(width, strip.crop[0], plan.luma.width);
  plan.luma_rows = taps(rows, strip.crop[1], plan.luma.height);
  plan.chroma_columns = taps(width, strip.crop[0], plan.chroma_b.width);
  plan.chroma_rows = taps(rows, strip.crop[1], plan.chroma_b.height);
  plan.step = nv12 ? 2 : 1;
  plan.r_offset = nv12 ? 1 : 0;
  if (p3) {
    full_range ? draw_rows<true, true>(plan, width, top, wanted, pixels, stride)
               : draw_rows<false, true>(plan, width, top, wanted, pixels, stride);
  } else {
    full_range ? draw_rows<true, false>(plan, width, top, wanted, pixels, stride)
               : draw_rows<false, false>(plan, width, top, wanted, pixels, stride);
  }
}

}  // namespace

void reference_media_pixels(const DecodedFrameSnapshot& frame, std::uint32_t* pixels, std::size_t stride, MediaRows only) {
  const auto [width, height] = media_picture_size(frame);
  const MediaRows drawn{std::min(only.first, height), std::min(only.end, height)};
  for (std::uint32_t row = drawn.first; row < drawn.end; ++row) std::fill_n(pixels + row * stride, width, 0xFF000000u);
  for (std::uint32_t index = 0; index < frame.tiles.size(); ++index) {
    const auto& entry = frame.tiles[index];
    if (!entry.surface) continue;
    const auto strip =
        apple_media::strip_quad(width, height, index, frame.strip_height, entry.surface->width(), entry.surface->height());
    if (!strip) continue;
    const std::uint32_t top = index * frame.strip_height;
    const std::uint32_t rows = std::min({frame.strip_height, entry.surface->height(), height - top});
    const MediaRows wanted{std::clamp(drawn.first, top, top + rows) - top, std::clamp(drawn.end, top, top + rows) - top};
    if (wanted.first < wanted.end)
      draw_strip(*entry.surface, entry.full_range, entry.p3, *strip, width, top, rows, wanted, pixels, stride);
  }
}

}  // namespace velmarquin::gfx::reference
