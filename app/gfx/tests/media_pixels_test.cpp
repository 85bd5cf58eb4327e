#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/media_pixels.hpp"
#include "media_pixels_reference.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using media_native::surface_store::DecodedFrameSnapshot;
using media_native::surface_store::DecodedSurface;
using velmarquin::gfx::draw_media_pixels;
using velmarquin::gfx::media_picture_size;
using velmarquin::gfx::media_pixels_forms;
using velmarquin::gfx::MediaPixelsForm;
using velmarquin::gfx::MediaRows;
using velmarquin::gfx::use_media_pixels_form;

// Every form the processor runs, the widest, which the program uses, restored after.
template <class Draw>
void for_each_form(Draw draw) {
  for (const MediaPixelsForm form : media_pixels_forms()) {
    ASSERT_TRUE(use_media_pixels_form(form));
    draw(form);
  }
  use_media_pixels_form(media_pixels_forms().back());
}

// Noise in every plane, which every sampling fault shows in, and 255 in the padding beyond each
// row's samples, which must never show.
std::shared_ptr<const DecodedSurface> noise(AVPixelFormat format, int width, int height, std::uint32_t seed) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 64);
  const bool full_chroma = format == AV_PIX_FMT_YUV444P;
  for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
    const int values = (plane == 0 || full_chroma ? width : (width + 1) / 2) * (format == AV_PIX_FMT_NV12 && plane == 1 ? 2 : 1);
    const int rows = plane == 0 || full_chroma ? height : (height + 1) / 2;
    for (int row = 0; row < rows; ++row) {
      std::uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
      std::fill_n(line, frame->linesize[plane], 255);
      for (int i = 0; i < values; ++i) {
        seed = seed * 1664525u + 1013904223u;
        line[i] = static_cast<std::uint8_t>(seed >> 24);
      }
    }
  }
  auto surface = DecodedSurface::from_frame(*frame);
  av_frame_free(&frame);
  return surface;
}

struct Difference {
  int worst = 0;          // levels, in any channel
  std::size_t count = 0;  // pixels not equal
  std::size_t where = 0;
};

Difference compare(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want) {
  Difference d;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    ++d.count;
    for (int shift = 0; shift < 32; shift += 8) {
      const int level = std::abs(static_cast<int>(got[i] >> shift & 0xFF) - static_cast<int>(want[i] >> shift & 0xFF));
      if (level > d.worst) {
        d.worst = level;
        d.where = i;
      }
    }
  }
  return d;
}

struct Layout {
  const char* name;
  media_native::TileLayout layout;
  std::uint32_t strip_height;
  // The surfaces' sizes per strip; 0 wide for an absent strip.
  std::vector<std::pair<int, int>> surfaces;
};

// The row passes sum in another order than the per-pixel floats did and fold the range into one
// scale: a level either side of a rounding edge, in few pixels. The forms agree exactly.
TEST(MediaPixels, TheRowPassesDrawWhatThePerPixelFloatsDrew) {
  const Layout layouts[] = {
      {"odd size at its own size", {37, 23, 37, 23, 1}, 23, {{37, 23}}},
      // Surfaces wider than the picture, the last strip cut short, the middle one absent.
      {"strips with a cut and a gap", {48, 36, 40, 30, 3}, 12, {{48, 12}, {0, 0}, {48, 12}}},
      // A surface narrower than the picture is stretched across it.
      {"stretched", {26, 10, 64, 10, 1}, 10, {{26, 10}}},
      {"two strips, one shorter", {32, 32, 32, 30, 2}, 16, {{32, 16}, {32, 9}}},
  };
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12};
  for (const Layout& layout : layouts) {
    for (AVPixelFormat format : formats) {
      for (int flags = 0; flags < 4; ++flags) {
        const bool full_range = flags & 1, p3 = flags & 2;
        DecodedFrameSnapshot frame;
        frame.layout = layout.layout;
        frame.strip_height = layout.strip_height;
        for (std::size_t i = 0; i < layout.surfaces.size(); ++i) {
          const auto [w, h] = layout.surfaces[i];
          if (w != 0) frame.tiles[i] = {noise(format, w, h, static_cast<std::uint32_t>(i * 7 + flags)), full_range, p3};
        }
        const auto size = media_picture_size(frame);
        const std::size_t stride = size.width + 3;  // rows longer than the picture keep what they had
        const std::vector<std::uint32_t> untouched(stride * size.height, 0x12345678u);
        std::vector<std::uint32_t> want = untouched, baseline;
        velmarquin::gfx::reference::reference_media_pixels(frame, want.data(), stride);
        for_each_form([&](MediaPixelsForm form) {
          std::vector<std::uint32_t> got = untouched;
          draw_media_pixels(frame, got.data(), stride);
          const std::string what = std::string(layout.name) + ", format " + std::to_string(format) + ", flags " +
                                   std::to_string(flags) + ", form " + std::to_string(static_cast<int>(form));
          if (form == MediaPixelsForm::Baseline) {
            const Difference d = compare(got, want);
            EXPECT_LE(d.worst, 1) << what << ", at row " << d.where / stride << " column " << d.where % stride;
            EXPECT_LE(d.count, got.size() / 100) << what;
            baseline = std::move(got);
          } else {
            const Difference d = compare(got, baseline);
            EXPECT_EQ(d.count, 0u) << what << ", at row " << d.where / stride << " column " << d.where % stride;
          }
        });
      }
    }
  }
}

TEST(MediaPixels, RowsAloneAreTheRowsOfTheWhole) {
  DecodedFrameSnapshot frame;
  frame.layout = {48, 36, 40, 30, 3};
  frame.strip_height = 12;
  frame.tiles[0] = {noise(AV_PIX_FMT_YUV420P, 48, 12, 1), false, false};
  frame.tiles[1] = {noise(AV_PIX_FMT_YUV420P, 48, 12, 2), false, false};
  frame.tiles[2] = {noise(AV_PIX_FMT_YUV420P, 48, 12, 3), false, false};
  std::vector<std::uint32_t> whole(40 * 30);
  draw_media_pixels(frame, whole.data(), 40);
  const MediaRows parts[] = {{0, 1}, {5, 27}, {11, 13}, {29, 30}, {28, 100}, {30, 40}};
  for (const MediaRows& rows : parts) {
    std::vector<std::uint32_t> part(40 * 30, 0x12345678u);
    draw_media_pixels(frame, part.data(), 40, rows);
    for (std::size_t i = 0; i < part.size(); ++i) {
      const std::size_t row = i / 40;
      ASSERT_EQ(part[i], row >= rows.first && row < rows.end ? whole[i] : 0x12345678u)
          << "rows " << rows.first << " to " << rows.end << ", row " << row;
    }
  }
}

}  // namespace
