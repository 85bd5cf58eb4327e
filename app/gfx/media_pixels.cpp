#include "gfx/media_pixels.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "apple_media/strip.hpp"

namespace velmarquin::gfx {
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
    // In doubles, so that a picture at its plane's size lands exactly on the texels.
    const double position = (i + 0.5) * extent * samples / count - 0.5;
    const double below = std::floor(position);
    const int base = static_cast<int>(below);
    out[i] = {std::clamp(base, 0, samples - 1), std::clamp(base + 1, 0, samples - 1), static_cast<float>(position - below)};
  }
  return out;
}

// Inlined by force, as -O2 would not, so that the loops using them vectorise.
[[gnu::always_inline]] inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Row passes run in blocks of a constant count, which the compiler turns into vector code at any
// optimisation level, and the rest one at a time.
constexpr std::size_t kBlock = 16;

// Where each output column reads a plane's row, `step` and `offset` picking one value of a pair.
struct Columns {
  std::vector<std::uint32_t> first, second;
  std::vector<float> weight;
  bool on_texels = false;  // column x is value x alone
};

Columns columns_of(const std::vector<Tap>& taps, int step, int offset) {
  Columns out;
  out.on_texels = step == 1;
  for (std::size_t x = 0; x < taps.size(); ++x) {
    const Tap& tap = taps[x];
    out.first.push_back(static_cast<std::uint32_t>(tap.first * step + offset));
    out.second.push_back(static_cast<std::uint32_t>(tap.second * step + offset));
    out.weight.push_back(tap.weight);
    out.on_texels = out.on_texels && tap.weight == 0 && tap.first == static_cast<int>(x);
  }
  return out;
}

// The horizontal half of the bilinear sample, as levels.
[[gnu::always_inline]] inline void sample_columns_in(const std::uint8_t* __restrict line, const Columns& columns,
                                                     float* __restrict out) {
  const std::size_t width = columns.first.size();
  if (columns.on_texels) {
    std::size_t x = 0;
    for (; x + kBlock <= width; x += kBlock)
      for (std::size_t k = 0; k < kBlock; ++k) out[x + k] = line[x + k];
    for (; x < width; ++x) out[x] = line[x];
    return;
  }
  const std::uint32_t* first = columns.first.data();
  const std::uint32_t* second = columns.second.data();
  const float* weight = columns.weight.data();
  for (std::size_t x = 0; x < width; ++x) out[x] = mix(line[first[x]], line[second[x]], weight[x]);
}

// The vertical half.
[[gnu::always_inline]] inline void blend_rows_in(const float* __restrict top, const float* __restrict bottom, float weight,
                                                 std::size_t count, float* __restrict out) {
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k) out[i + k] = mix(top[i + k], bottom[i + k], weight);
  for (; i < count; ++i) out[i] = mix(top[i], bottom[i], weight);
}

struct Range;

// The row loops of one instruction set.
struct RowForms {
  void (*sample_columns)(const std::uint8_t* line, const Columns& columns, float* out);
  void (*blend_rows)(const float* top, const float* bottom, float weight, std::size_t count, float* out);
  void (*convert_row)(const Range& range, const float* y, const float* cb, const float* cr, std::size_t width,
                      std::uint32_t* out);
};

// One plane's samples at every output column of a row: each plane row is sampled across once,
// however many output rows blend it, and the last two are kept for the next.
class PlaneRow {
 public:
  PlaneRow(const RowForms& forms, const Plane& plane, std::vector<Tap> rows, const Columns& columns)
      : forms_(forms), plane_(plane), rows_(std::move(rows)), columns_(columns) {
    for (auto& line : lines_) line.values.resize(columns.first.size());
    blended_.resize(columns.first.size());
  }

  // Valid until the next call.
  const float* at(std::uint32_t row) {
    const Tap& tap = rows_[row];
    const float* top = line(tap.first, -1);
    if (tap.weight == 0 || tap.first == tap.second) return top;
    const float* bottom = line(tap.second, tap.first);
    forms_.blend_rows(top, bottom, tap.weight, blended_.size(), blended_.data());
    return blended_.data();
  }

 private:
  struct Line {
    int row = -1;
    std::vector<float> values;
  };

  // Plane row `row`, sampled across, never in place of row `keep`.
  const float* line(int row, int keep) {
    for (auto& kept : lines_)
      if (kept.row == row) return kept.values.data();
    // Output rows come in order, so the row sampled less recently is the one not needed again.
    if (lines_[older_].row == keep) older_ ^= 1;
    Line& slot = lines_[older_];
    older_ ^= 1;
    slot.row = row;
    forms_.sample_columns(plane_.data + static_cast<std::ptrdiff_t>(row) * plane_.linesize, columns_, slot.values.data());
    return slot.values.data();
  }

  const RowForms& forms_;
  Plane plane_;
  std::vector<Tap> rows_;
  const Columns& columns_;
  std::array<Line, 2> lines_;
  std::size_t older_ = 0;
  std::vector<float> blended_;
};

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

// Rounded, then clamped as an int: the same step as clamping first, without branches.
[[gnu::always_inline]] inline float look_up(const std::array<float, kCurveSteps + 1>& curve, float v) {
  return curve[static_cast<std::size_t>(std::clamp(static_cast<std::int32_t>(v * kCurveSteps + 0.5f), 0, kCurveSteps))];
}

// Rounded, then clamped as an int: the same level as clamping first, and vector code without
// branches, as an unsigned or a float clamp would not be.
[[gnu::always_inline]] inline std::uint32_t level(float v) {
  return static_cast<std::uint32_t>(std::clamp(static_cast<std::int32_t>(v * 255.0f + 0.5f), 0, 255));
}
[[gnu::always_inline]] inline std::uint32_t to_pixel(float r, float g, float b) {
  return 0xFF000000u | (level(r) << 16) | (level(g) << 8) | level(b);
}

// The shaders' arithmetic on levels: BT.709 from limited or full range.
struct Range {
  float y_scale, y_offset, c_scale, c_offset;
};
constexpr Range kLimitedRange{1.0f / 219.0f, -16.0f / 219.0f, 1.0f / 224.0f, -128.0f / 224.0f};
constexpr Range kFullRange{1.0f / 255.0f, 0.0f, 1.0f / 255.0f, -0.5f};

struct Rgb {
  float r, g, b;
};
[[gnu::always_inline]] inline Rgb to_rgb(const Range& range, float y8, float cb8, float cr8) {
  const float y = y8 * range.y_scale + range.y_offset;
  const float cb = cb8 * range.c_scale + range.c_offset;
  const float cr = cr8 * range.c_scale + range.c_offset;
  return {y + 1.5748f * cr, y - 0.1873f * cb - 0.4681f * cr, y + 1.8556f * cb};
}

[[gnu::always_inline]] inline std::uint32_t pixel_of(Range range, float y, float cb, float cr) {
  const Rgb c = to_rgb(range, y, cb, cr);
  return to_pixel(c.r, c.g, c.b);
}

[[gnu::always_inline]] inline void convert_row_in(const Range& range, const float* __restrict y,
                                                  const float* __restrict cb, const float* __restrict cr, std::size_t width,
                                                  std::uint32_t* __restrict out) {
  const Range r = range;
  std::size_t x = 0;
  for (; x + kBlock <= width; x += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k) out[x + k] = pixel_of(r, y[x + k], cb[x + k], cr[x + k]);
  for (; x < width; ++x) out[x] = pixel_of(r, y[x], cb[x], cr[x]);
}

// From Display P3 to sRGB through linear light, where the picture says P3.
void convert_row_p3(const Range& range, const float* y, const float* cb, const float* cr, std::size_t width,
                    std::uint32_t* out) {
  const Curves& curve = curves();
  for (std::size_t x = 0; x < width; ++x) {
    const Rgb c = to_rgb(range, y[x], cb[x], cr[x]);
    const float r = look_up(curve.decode, c.r), g = look_up(curve.decode, c.g), b = look_up(curve.decode, c.b);
    const float lr = 1.2249401f * r - 0.2249404f * g;
    const float lg = -0.0420569f * r + 1.0420571f * g;
    const float lb = -0.0196376f * r - 0.0786361f * g + 1.0982735f * b;
    out[x] = to_pixel(look_up(curve.encode, lr), look_up(curve.encode, lg), look_up(curve.encode, lb));
  }
}

// Each form inlines the same loops, so that they are compiled for its instruction set alone.
namespace baseline {
void sample_columns(const std::uint8_t* line, const Columns& columns, float* out) { sample_columns_in(line, columns, out); }
void blend_rows(const float* top, const float* bottom, float weight, std::size_t count, float* out) {
  blend_rows_in(top, bottom, weight, count, out);
}
void convert_row(const Range& range, const float* y, const float* cb, const float* cr, std::size_t width,
                 std::uint32_t* out) {
  convert_row_in(range, y, cb, cr, width, out);
}
constexpr RowForms kForms{sample_columns, blend_rows, convert_row};
}  // namespace baseline

#if defined(__x86_64__)
namespace avx2 {
[[gnu::target("avx2")]] void sample_columns(const std::uint8_t* line, const Columns& columns, float* out) {
  sample_columns_in(line, columns, out);
}
[[gnu::target("avx2")]] void blend_rows(const float* top, const float* bottom, float weight, std::size_t count,
                                        float* out) {
  blend_rows_in(top, bottom, weight, count, out);
}
[[gnu::target("avx2")]] void convert_row(const Range& range, const float* y, const float* cb, const float* cr,
                                         std::size_t width, std::uint32_t* out) {
  convert_row_in(range, y, cb, cr, width, out);
}
constexpr RowForms kForms{sample_columns, blend_rows, convert_row};
}  // namespace avx2
#endif

const RowForms* forms_of(MediaPixelsForm form) {
  switch (form) {
    case MediaPixelsForm::Baseline:
      return &baseline::kForms;
    case MediaPixelsForm::Avx2:
#if defined(__x86_64__)
      // The processor's features are read by a constructor that may not have run yet when a
      // static initialiser elsewhere draws first.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? &avx2::kForms : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

std::atomic<const RowForms*>& chosen_forms() {
  static std::atomic<const RowForms*> chosen{forms_of(media_pixels_forms().back())};
  return chosen;
}

// Rows `wanted` (of the strip's own rows) of a strip of `rows` rows at row `top`.
void draw_strip(const DecodedSurface& surface, bool full_range, bool p3, const apple_media::Strip& strip,
                std::uint32_t width, std::uint32_t top, std::uint32_t rows, MediaRows wanted, std::uint32_t* pixels,
                std::size_t stride) {
  const bool nv12 = surface.layout() == PlaneLayout::Nv12;
  const Plane luma = surface.plane(0), chroma_b = surface.plane(1), chroma_r = nv12 ? chroma_b : surface.plane(2);
  const int step = nv12 ? 2 : 1;
  const Columns luma_columns = columns_of(taps(width, strip.crop[0], luma.width), 1, 0);
  const auto chroma_columns = taps(width, strip.crop[0], chroma_b.width);
  const Columns b_columns = columns_of(chroma_columns, step, 0);
  const Columns r_columns = columns_of(chroma_columns, step, nv12 ? 1 : 0);
  const auto chroma_rows = taps(rows, strip.crop[1], chroma_b.height);
  const RowForms& forms = *chosen_forms().load(std::memory_order_acquire);
  PlaneRow y(forms, luma, taps(rows, strip.crop[1], luma.height), luma_columns);
  PlaneRow cb(forms, chroma_b, chroma_rows, b_columns);
  PlaneRow cr(forms, chroma_r, chroma_rows, r_columns);
  const Range& range = full_range ? kFullRange : kLimitedRange;
  for (std::uint32_t row = wanted.first; row < wanted.end; ++row) {
    std::uint32_t* out = pixels + (std::size_t{top} + row) * stride;
    const float* y_row = y.at(row);
    const float* cb_row = cb.at(row);
    const float* cr_row = cr.at(row);
    p3 ? convert_row_p3(range, y_row, cb_row, cr_row, width, out) : forms.convert_row(range, y_row, cb_row, cr_row, width, out);
  }
}
}  // namespace

std::vector<MediaPixelsForm> media_pixels_forms() {
  std::vector<MediaPixelsForm> forms;
  for (const MediaPixelsForm form : {MediaPixelsForm::Baseline, MediaPixelsForm::Avx2})
    if (forms_of(form) != nullptr) forms.push_back(form);
  return forms;
}

bool use_media_pixels_form(MediaPixelsForm form) {
  const RowForms* forms = forms_of(form);
  if (forms == nullptr) return false;
  chosen_forms().store(forms, std::memory_order_release);
  return true;
}

MediaPictureSize media_picture_size(const DecodedFrameSnapshot& frame) {
  return {frame.layout.aux_0 ? frame.layout.aux_0 : frame.layout.backing_width,
          frame.layout.aux_1 ? frame.layout.aux_1 : frame.layout.backing_height};
}

void draw_media_pixels(const DecodedFrameSnapshot& frame, std::uint32_t* pixels, std::size_t stride, MediaRows only) {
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

}  // namespace velmarquin::gfx
