/*
 * Checks how decoded YUV frames become RGB, once by shaders through MediaPlanes and once on the
 * CPU through draw_media_pixels. flat and ramps build frames in memory and wrap them as surfaces,
 * which a snapshot stacks as horizontal strips. read and drawn_on_cpu bring both results to the
 * same form, RGBA integers with the top row first, to be compared with the reference formula in
 * expected or with each other. The GL context is shared by the suite; each test gets its own
 * MediaPlanes.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gfx/media_pixels.hpp"
#include "gfx/media_planes.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace velmarquin::gfx;
using media_native::surface_store::DecodedFrameSnapshot;
using media_native::surface_store::DecodedSurface;
using Rgba = std::array<int, 4>;

// A picture whose planes hold one value each, with rows padded beyond the picture's width.
std::shared_ptr<const DecodedSurface> flat(AVPixelFormat format, int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  AVFrame* frame = av_frame_alloc();
  // Format and size must be set before av_frame_get_buffer, which works out the planes and row
  // lengths from them.
  frame->format = format;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 64);
  // 4:2:0 formats have one chroma row for two picture rows, rounded up: 18 rows need 9, and 5
  // would need 3.
  const int chroma_height = format == AV_PIX_FMT_YUV444P ? height : (height + 1) / 2;
  for (int row = 0; row < height; ++row) std::fill_n(frame->data[0] + row * frame->linesize[0], frame->linesize[0], y);
  for (int row = 0; row < chroma_height; ++row) {
    // NV12 keeps both chroma values in plane 1, Cb in the even bytes and Cr in the odd ones, and
    // has no third plane to fill.
    if (format == AV_PIX_FMT_NV12) {
      for (int x = 0; x + 1 < frame->linesize[1]; x += 2) {
        frame->data[1][row * frame->linesize[1] + x] = cb;
        frame->data[1][row * frame->linesize[1] + x + 1] = cr;
      }
    } else {
      std::fill_n(frame->data[1] + row * frame->linesize[1], frame->linesize[1], cb);
      std::fill_n(frame->data[2] + row * frame->linesize[2], frame->linesize[2], cr);
    }
  }
  auto surface = DecodedSurface::from_frame(*frame);
  av_frame_free(&frame);
  return surface;
}

// The conversion the picture promises, in doubles.
Rgba expected(std::uint8_t y8, std::uint8_t cb8, std::uint8_t cr8, bool full_range, bool p3) {
  double y = y8 / 255.0, cb = cb8 / 255.0, cr = cr8 / 255.0;
  // Full range centres chroma on 0.5, which is 127.5 in bytes, so 128 is not quite neutral: 128,
  // 128, 128 comes out as 129, 128, 129.
  if (full_range) {
    cb -= 0.5;
    cr -= 0.5;
  } else {
    // Limited range maps luma 16 to 0 and 235 to 1, and chroma 128 to 0. For 63, 102, 240 luma is
    // 0.2146 and Cr 0.5, so red is 0.2146 + 1.5748 * 0.5 = 1.002, which the last clamp brings to
    // 255.
    y = (255 * y - 16) / 219;
    cb = (255 * cb - 128) / 224;
    cr = (255 * cr - 128) / 224;
  }
  std::array<double, 3> rgb = {y + 1.5748 * cr, y - 0.1873 * cb - 0.4681 * cr, y + 1.8556 * cb};
  // The matrix from P3 to sRGB primaries holds for linear light, so the curve is undone before it
  // and applied again after. Each row of it sums to about 1, which leaves greys as they are.
  // Strong P3 colours fall outside sRGB, where pure red gives a green of -0.042, hence the clamp
  // before encoding.
  if (p3) {
    auto decode = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto encode = [](double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    for (auto& c : rgb) c = decode(std::clamp(c, 0.0, 1.0));
    const std::array<double, 3> m = {1.2249401 * rgb[0] - 0.2249404 * rgb[1], -0.0420569 * rgb[0] + 1.0420571 * rgb[1],
                                     -0.0196376 * rgb[0] - 0.0786361 * rgb[1] + 1.0982735 * rgb[2]};
    for (int i = 0; i < 3; ++i) rgb[i] = encode(std::clamp(m[i], 0.0, 1.0));
  }
  Rgba out{0, 0, 0, 255};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255));
  return out;
}

// Planes of steep gradients, different in each plane, and padding beyond each row's samples
// that must never show: a sampling or strip placement that differs from the shaders' shows,
// while the rounding of the filter weights does not.
std::shared_ptr<const DecodedSurface> ramps(AVPixelFormat format, int width, int height, int shift) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 64);
  const bool full_chroma = format == AV_PIX_FMT_YUV444P;
  for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
    const int samples = plane == 0 || full_chroma ? width : (width + 1) / 2;
    const int rows = plane == 0 || full_chroma ? height : (height + 1) / 2;
    const int per_sample = format == AV_PIX_FMT_NV12 && plane == 1 ? 2 : 1;
    for (int row = 0; row < rows; ++row) {
      std::uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
      // Fills the whole row first and then overwrites the samples, so only the padding keeps 255.
      // For the sizes and shifts used here samples reach at most 218, so padding that leaks in
      // stands out and the cast below never wraps.
      std::fill_n(line, frame->linesize[plane], 255);
      for (int i = 0; i < samples * per_sample; ++i) {
        // The component number: 0 for luma, 1 for Cb, 2 for Cr. In NV12's second plane it
        // alternates between 1 and 2, which gives the same values as the separate planes of 4:2:0.
        // Cb falls from left to right while Cr rises, so swapping them shows.
        const int which = plane + i % per_sample;
        line[i] = static_cast<std::uint8_t>(16 + (which == 1 ? samples - 1 - i / per_sample : i / per_sample) * 150 / samples +
                                            row * 30 / rows + which * 10 + shift);
      }
    }
  }
  auto surface = DecodedSurface::from_frame(*frame);
  av_frame_free(&frame);
  return surface;
}

std::vector<Rgba> drawn_on_cpu(const DecodedFrameSnapshot& frame) {
  const auto size = media_picture_size(frame);
  // The buffer starts with a marker value, so a pixel the drawing skips keeps it and fails the
  // comparison instead of passing as black.
  std::vector<std::uint32_t> pixels(std::size_t{size.width} * size.height, 0x12345678u);
  draw_media_pixels(frame, pixels.data(), size.width);
  std::vector<Rgba> out;
  // The CPU's pixels are 32-bit values with alpha in the top byte, then red, green and blue;
  // 0xFF102030 becomes 16, 32, 48, 255.
  for (std::uint32_t p : pixels) out.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)});
  return out;
}

class MediaPlanesOnGl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new QOpenGLContext();
    ASSERT_TRUE(context_->create());
    surface_ = new QOffscreenSurface();
    surface_->setFormat(context_->format());
    surface_->create();
    ASSERT_TRUE(context_->makeCurrent(surface_));
  }

  void SetUp() override {
    ASSERT_TRUE(context_->makeCurrent(surface_));
    auto made = MediaPlanes::create(context_->extraFunctions());
    ASSERT_TRUE(made) << made.error();
    planes_ = std::move(*made);
  }

  // Row 0 is the canvas's top row.
  std::vector<Rgba> read(unsigned texture, std::uint32_t width, std::uint32_t height) {
    auto* f = context_->extraFunctions();
    unsigned fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<std::array<std::uint8_t, 4>> bytes(std::size_t{width} * height);
    f->glReadPixels(0, 0, static_cast<int>(width), static_cast<int>(height), GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // Unbound before it is deleted, so the next draw starts from the default framebuffer.
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &fbo);
    std::vector<Rgba> pixels;
    for (const auto& p : bytes) pixels.push_back({p[0], p[1], p[2], p[3]});
    return pixels;
  }

  static DecodedFrameSnapshot one_tile(std::shared_ptr<const DecodedSurface> surface, bool full_range, bool p3) {
    DecodedFrameSnapshot frame;
    frame.layout = {surface->width(), surface->height(), surface->width(), surface->height(), 1};
    frame.strip_height = surface->height();
    // The surface is moved away here, so the lines that read its size have to come first.
    frame.tiles[0] = {std::move(surface), full_range, p3};
    frame.generation = 1;
    return frame;
  }

  static void expect_near(const Rgba& got, const Rgba& want, int tolerance, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
  }

  static QOpenGLContext* context_;
  static QOffscreenSurface* surface_;
  std::unique_ptr<MediaPlanes> planes_;
};

QOpenGLContext* MediaPlanesOnGl::context_ = nullptr;
QOffscreenSurface* MediaPlanesOnGl::surface_ = nullptr;

TEST_F(MediaPlanesOnGl, ConvertsEveryLayoutAndRange) {
  struct Case {
    const char* name;
    std::uint8_t y, cb, cr;
    bool full_range, p3;
  };
  // Values are Y, Cb, Cr, then full range and P3. Both reds share one triple, so only the P3
  // conversion sets them apart.
  const Case cases[] = {
      {"limited black", 16, 128, 128, false, false},  {"limited white", 235, 128, 128, false, false},
      {"full white", 255, 128, 128, true, false},     {"full grey", 128, 128, 128, true, false},
      {"limited red", 63, 102, 240, false, false},    {"P3 red", 63, 102, 240, false, true},
      {"full P3 green", 150, 60, 40, true, true},
  };
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12};
  for (const Case& c : cases) {
    for (AVPixelFormat format : formats) {
      auto frame = one_tile(flat(format, 34, 18, c.y, c.cb, c.cr), c.full_range, c.p3);
      auto canvas = planes_->draw(frame);
      ASSERT_TRUE(canvas) << canvas.error();
      const auto pixels = read(*canvas, 34, 18);
      const std::string what = std::string(c.name) + " in format " + std::to_string(format);
      // Index 9 * 34 + 17 is row 9, column 17, in the middle. The last pixel is checked too, so
      // that a canvas not covered up to its corner is noticed.
      expect_near(pixels[9 * 34 + 17], expected(c.y, c.cb, c.cr, c.full_range, c.p3), 1, what);
      expect_near(pixels.back(), expected(c.y, c.cb, c.cr, c.full_range, c.p3), 1, what + " (last pixel)");
      expect_near(drawn_on_cpu(frame)[9 * 34 + 17], expected(c.y, c.cb, c.cr, c.full_range, c.p3), 1, what + " on the CPU");
    }
  }
  // A check of the reference itself: limited-range white has to reach exactly 255.
  EXPECT_EQ(expected(235, 128, 128, false, false)[0], 255);
}

TEST_F(MediaPlanesOnGl, StripsFillTheirRowsAndTheRestIsBlack) {
  // Two strips of 10 rows over a 20-row picture; only the second is present and is white.
  DecodedFrameSnapshot frame;
  frame.layout = {16, 20, 16, 20, 2};
  frame.strip_height = 10;
  // Tile 0 stays empty, so rows 0 to 9 have no picture. Row 2 must be exactly black and opaque,
  // and row 15, in the second strip, white.
  frame.tiles[1] = {flat(AV_PIX_FMT_YUV420P, 16, 10, 235, 128, 128), false, false};
  frame.generation = 5;
  auto canvas = planes_->draw(frame);
  ASSERT_TRUE(canvas) << canvas.error();
  const auto pixels = read(*canvas, 16, 20);
  expect_near(pixels[2 * 16 + 3], {0, 0, 0, 255}, 0, "top strip, absent");
  expect_near(pixels[15 * 16 + 3], {255, 255, 255, 255}, 1, "bottom strip");
  EXPECT_EQ(planes_->drawn_generation(), 5u);

  // A canvas without width must come back as an error that names its size.
  frame.layout = {0, 48, 0, 48, 1};
  EXPECT_EQ(planes_->draw(frame).error(), "0x48 media canvas does not fit in one texture");
}

TEST_F(MediaPlanesOnGl, TheCpuDrawsWhatTheShadersDraw) {
  // Three strips of 12 rows over a 30-row picture 40 wide: coded surfaces wider than the
  // picture, the last strip cut short, the middle one absent.
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12};
  for (AVPixelFormat format : formats) {
    for (int flags = 0; flags < 4; ++flags) {
      const bool full_range = flags & 1, p3 = flags & 2;
      DecodedFrameSnapshot frame;
      // Coded size 48 by 36, visible picture 40 by 30, 3 strips. They cover rows 0 to 11, 12 to 23
      // and 24 to 29, the last one losing its lower 6 rows.
      frame.layout = {48, 36, 40, 30, 3};
      frame.strip_height = 12;
      frame.tiles[0] = {ramps(format, 48, 12, 0), full_range, p3};
      // The shift of 9 makes this strip differ from the first, so strips put in each other's place
      // would show.
      frame.tiles[2] = {ramps(format, 48, 12, 9), full_range, p3};
      frame.generation = 1;
      auto canvas = planes_->draw(frame);
      ASSERT_TRUE(canvas) << canvas.error();
      const auto gl = read(*canvas, 40, 30);
      const auto cpu = drawn_on_cpu(frame);
      ASSERT_EQ(cpu.size(), gl.size());
      // GL filters with 8-bit weights, so shared chroma may land a level away (about 2 in
      // blue); sRGB's steep start multiplies that by up to 13 in P3's darkest levels, left out.
      int worst = 0;
      std::size_t where = 0;
      for (std::size_t i = 0; i < gl.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
          if (p3 && std::min(gl[i][c], cpu[i][c]) < 24) continue;
          if (std::abs(gl[i][c] - cpu[i][c]) > worst) {
            worst = std::abs(gl[i][c] - cpu[i][c]);
            where = i;
          }
        }
      }
      // 4:4:4 has a chroma sample for each pixel, so nothing is filtered and only rounding is
      // left, 1 level. The shared chroma of the other formats is allowed 3, or 5 after the P3
      // conversion.
      EXPECT_LE(worst, format == AV_PIX_FMT_YUV444P ? 1 : p3 ? 5 : 3)
          << "format " << format << " flags " << flags << " at row " << where / 40 << " column " << where % 40;
      expect_near(cpu[15 * 40 + 7], {0, 0, 0, 255}, 0, "the absent strip is black");
      // Some rows alone, across a strip's edge and into the absent strip: the same pixels, and
      // nothing written elsewhere.
      std::vector<std::uint32_t> part(40 * 30, 0x12345678u);
      // The range is half open: rows 5 to 26 are drawn, which takes in the end of strip 0, all of
      // the absent strip and the first 3 rows of strip 2.
      draw_media_pixels(frame, part.data(), 40, {5, 27});
      // Packs a pixel back into the 32-bit form that drawn_on_cpu took apart.
      const auto whole_pixel = [&](std::size_t i) {
        return (std::uint32_t(cpu[i][3]) << 24) | (std::uint32_t(cpu[i][0]) << 16) | (std::uint32_t(cpu[i][1]) << 8) |
               std::uint32_t(cpu[i][2]);
      };
      for (std::size_t i = 0; i < part.size(); ++i) {
        const std::size_t row = i / 40;
        // Rows 12 to 23 must hold opaque black and not the marker: an absent strip is painted, not
        // skipped.
        ASSERT_EQ(part[i], row >= 5 && row < 27 ? whole_pixel(i) : 0x12345678u) << "row " << row;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
