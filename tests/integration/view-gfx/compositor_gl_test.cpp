/*
 * Draws with GpuCompositor, plays the result on an offscreen OpenGL context and checks single
 * pixels read back from the output texture. The context, its surface and the pipelines are shared
 * by the suite, while device, compositor and output are new for each test. A test resets the
 * graphics, creates and draws surfaces, maps them to the output, then calls present and after it
 * read_output, whose pixels at() looks up. Rectangles exclude their right and bottom edges.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/compositor.hpp"
#include "gfx/gl_replay.hpp"

namespace {

using namespace velmarquin::gfx;

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

class ComposedOnGl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new QOpenGLContext();
    ASSERT_TRUE(context_->create());
    surface_ = new QOffscreenSurface();
    surface_->setFormat(context_->format());
    surface_->create();
    // GL calls work on the thread's current context, so it must be current before the pipelines
    // are created.
    ASSERT_TRUE(context_->makeCurrent(surface_));
    auto pipelines = create_pipelines();
    ASSERT_TRUE(pipelines) << pipelines.error();
    pipelines_ = new std::shared_ptr<Pipelines>(*pipelines);
  }

  void SetUp() override {
    ASSERT_TRUE(context_->makeCurrent(surface_));
    device_ = create_device();
    ASSERT_GE(device_->max_dimension(), 1024u);
    auto [compositor, output] = GpuCompositor::create(device_);
    compositor_ = std::move(compositor);
    output_ = std::move(output);
  }

  // Two steps in fixed order: end_frame closes the frame on the compositor's side, and take_output
  // then brings it to the GL side with the shared pipelines. read_output sees only what has gone
  // through both.
  void present() {
    ASSERT_TRUE(compositor_->end_frame(1));
    take_output(*output_, **pipelines_, *device_);
  }

  // Row 0 is the top row of the output.
  std::vector<Rgba> read_output() {
    auto latest = latest_output(*output_);
    EXPECT_TRUE(latest);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so a missing output needs its own return.
    if (!latest) return {};
    const auto& out = latest->first;
    // at() needs this width to turn x and y into an index, so it works only on pixels from the
    // latest read_output.
    width_ = out.width;
    auto* f = context_->extraFunctions();
    unsigned fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // OpenGL ES has no call that reads a texture directly, so the texture is attached to a
    // temporary framebuffer and read from there.
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.texture->name(), 0);
    std::vector<Rgba> pixels(std::size_t{out.width} * out.height);
    f->glReadPixels(0, 0, static_cast<int>(out.width), static_cast<int>(out.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data());
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &fbo);
    return pixels;
  }
  Rgba at(const std::vector<Rgba>& pixels, std::uint32_t x, std::uint32_t y) const { return pixels[y * width_ + x]; }

  void fill(std::uint16_t id, std::uint32_t colour, Rect16 rect) { compositor_->solid_fill(id, colour, {&rect, 1}); }

  static QOpenGLContext* context_;
  static QOffscreenSurface* surface_;
  static std::shared_ptr<Pipelines>* pipelines_;
  std::shared_ptr<Device> device_;
  std::unique_ptr<GpuCompositor> compositor_;
  std::shared_ptr<CompositorOutput> output_;
  std::uint32_t width_ = 0;
};

QOpenGLContext* ComposedOnGl::context_ = nullptr;
QOffscreenSurface* ComposedOnGl::surface_ = nullptr;
std::shared_ptr<Pipelines>* ComposedOnGl::pipelines_ = nullptr;

TEST_F(ComposedOnGl, FillsLandOnTheMappedSurfaceWithOpaqueColour) {
  ASSERT_TRUE(compositor_->reset_graphics(64, 48));
  ASSERT_TRUE(compositor_->create_surface(1, 32, 32));
  // The top byte is not alpha: the fill stays opaque pure red.
  fill(1, 0x12FF0000, {0, 0, 16, 8});
  // The 16 by 8 fill lands on output columns 8 to 23 and rows 4 to 11. So (23, 11) is its last
  // pixel, and (24, 4) and (8, 12) are the first ones past it.
  compositor_->map_surface_to_output(1, 8, 4);
  present();
  const auto pixels = read_output();
  EXPECT_EQ(at(pixels, 8, 4), kRed);
  EXPECT_EQ(at(pixels, 23, 11), kRed);
  EXPECT_EQ(at(pixels, 24, 4), kBlack);   // the surface, never drawn: black with alpha 1
  EXPECT_EQ(at(pixels, 8, 12), kBlack);
  EXPECT_EQ(at(pixels, 7, 4), kBlack);    // the output's reset colour
  EXPECT_EQ(at(pixels, 63, 47), kBlack);
}

TEST_F(ComposedOnGl, UploadedRowsKeepTheirOrderAndBgraBytes) {
  ASSERT_TRUE(compositor_->reset_graphics(4, 3));
  ASSERT_TRUE(compositor_->create_surface(1, 4, 3));
  // Row 0 blue, row 1 green, row 2 red, as B, G, R, A bytes with an alpha of 0.
  std::vector<std::uint8_t> pixels;
  for (Rgba colour : {kBlue, kGreen, kRed}) {
    for (int x = 0; x < 4; ++x) pixels.insert(pixels.end(), {colour[2], colour[1], colour[0], 0});
  }
  // 16 is the length of a row in bytes, 4 pixels of 4 bytes. The source alpha is 0, yet the checks
  // expect 255, so an upload must come out opaque just as a fill does.
  compositor_->write_surface(1, {0, 0, 4, 3}, pixels, 16);
  compositor_->map_surface_to_output(1, 0, 0);
  present();
  const auto out = read_output();
  EXPECT_EQ(at(out, 0, 0), kBlue);
  EXPECT_EQ(at(out, 3, 1), kGreen);
  EXPECT_EQ(at(out, 2, 2), kRed);
}

TEST_F(ComposedOnGl, TheLatestMappingIsDrawnOnTop) {
  ASSERT_TRUE(compositor_->reset_graphics(16, 16));
  ASSERT_TRUE(compositor_->create_surface(1, 8, 8));
  ASSERT_TRUE(compositor_->create_surface(2, 8, 8));
  fill(1, 0xFF0000, {0, 0, 8, 8});
  fill(2, 0x00FF00, {0, 0, 8, 8});
  compositor_->map_surface_to_output(1, 0, 0);
  compositor_->map_surface_to_output(2, 4, 4);
  // Mapping surface 1 again moves it and raises it. It now covers 2 to 9 and surface 2 covers 4 to
  // 11, so (5, 5) lies in both and shows red, (11, 11) is green alone, and (1, 1), covered only by
  // the old place, is black again.
  compositor_->map_surface_to_output(1, 2, 2);
  present();
  const auto out = read_output();
  EXPECT_EQ(at(out, 5, 5), kRed);
  EXPECT_EQ(at(out, 11, 11), kGreen);
  EXPECT_EQ(at(out, 1, 1), kBlack);
}

TEST_F(ComposedOnGl, OverlappingCopiesWithinOneSurfaceReadTheOldPixels) {
  ASSERT_TRUE(compositor_->reset_graphics(16, 4));
  ASSERT_TRUE(compositor_->create_surface(1, 16, 4));
  fill(1, 0xFF0000, {0, 0, 4, 4});
  fill(1, 0x00FF00, {4, 0, 8, 4});
  fill(1, 0x0000FF, {8, 0, 16, 4});
  // Columns 0..7 (red, green) moved right by 4: a copy in place would smear red over all of it.
  const RectCopy shift{{0, 0, 8, 4}, 4, 0};
  // Afterwards columns 0 to 7 are red, 8 to 11 green and 12 to 15 blue. Column 9 decides: it is
  // green only if the source was read before it was overwritten.
  compositor_->surface_to_surface(1, 1, {&shift, 1});
  compositor_->map_surface_to_output(1, 0, 0);
  present();
  const auto out = read_output();
  EXPECT_EQ(at(out, 2, 1), kRed);
  EXPECT_EQ(at(out, 5, 1), kRed);
  EXPECT_EQ(at(out, 9, 1), kGreen);
  EXPECT_EQ(at(out, 13, 1), kBlue);
}

TEST_F(ComposedOnGl, CacheEntriesOutliveAResetAndCopiesToOtherSurfaces) {
  ASSERT_TRUE(compositor_->reset_graphics(16, 16));
  ASSERT_TRUE(compositor_->create_surface(1, 16, 16));
  fill(1, 0x00FF00, {4, 4, 8, 8});
  compositor_->surface_to_cache(1, {4, 4, 8, 8}, 7);
  present();
  // Surface 1 and the frame it was drawn in are behind this reset, but cache slot 7 must keep its
  // green tile.
  ASSERT_TRUE(compositor_->reset_graphics(16, 16));
  ASSERT_TRUE(compositor_->create_surface(2, 16, 16));
  const RectCopy copies[] = {{{0, 0, 4, 4}, 0, 0}, {{0, 0, 4, 4}, 12, 12}, {{0, 0, 65535, 65535}, 14, 0}};
  // The 4 by 4 tile goes to three places. The third copy asks for 65535 pixels each way at (14,
  // 0); the tile limits it to 4 by 4 and the surface's right edge to columns 14 and 15, so (15, 3)
  // is green and (13, 0) stays black.
  compositor_->cache_to_surface(7, 2, copies);
  ASSERT_TRUE(compositor_->create_surface(3, 4, 4));
  const RectCopy across{{12, 12, 16, 16}, 0, 0};
  compositor_->surface_to_surface(2, 3, {&across, 1});
  compositor_->map_surface_to_output(2, 0, 0);
  // Surface 3 lies over a black part of surface 2, so green at (5, 9), its own pixel (1, 1), can
  // come only from the copied corner.
  compositor_->map_surface_to_output(3, 4, 8);
  present();
  const auto out = read_output();
  EXPECT_EQ(at(out, 0, 0), kGreen);
  EXPECT_EQ(at(out, 3, 3), kGreen);
  EXPECT_EQ(at(out, 4, 4), kBlack);
  EXPECT_EQ(at(out, 15, 15), kGreen);
  EXPECT_EQ(at(out, 15, 3), kGreen);  // the oversized copy, cut to the tile and the surface
  EXPECT_EQ(at(out, 13, 0), kBlack);
  EXPECT_EQ(at(out, 5, 9), kGreen);   // surface 3 with the copied corner
}

TEST_F(ComposedOnGl, HostileRectanglesChangeOnlyWhatLiesInside) {
  ASSERT_TRUE(compositor_->reset_graphics(32, 32));
  ASSERT_TRUE(compositor_->create_surface(1, 32, 32));
  fill(1, 0x0000FF, {0, 0, 32, 32});
  // Cut to the surface, this fills 28 to 31 both ways. The next one starts at 40, outside the 32
  // by 32 surface, and must draw nothing.
  fill(1, 0xFF0000, {28, 28, 65535, 65535});
  fill(1, 0xFF0000, {40, 40, 65535, 65535});
  // The first copy's source lies wholly outside the surface, the second one's destination does.
  // Neither may change a pixel.
  const RectCopy wild[] = {{{60000, 60000, 65535, 65535}, 0, 0}, {{0, 0, 4, 4}, 65535, 65535}};
  compositor_->surface_to_surface(1, 1, {&wild[0], 1});
  compositor_->surface_to_surface(1, 1, {&wild[1], 1});
  compositor_->surface_to_cache(1, {60000, 0, 65535, 10}, 1);
  // The rectangle just cached lay outside the surface, so slot 1 has no pixels to give and these
  // copies must leave the surface alone.
  compositor_->cache_to_surface(1, 1, wild);
  // This position is above 2147483647 and would turn negative in a signed 32-bit integer. The next
  // call maps the surface back to the corner, where the checks look.
  compositor_->map_surface_to_output(1, 4000000000u, 4000000000u);
  compositor_->map_surface_to_output(1, 0, 0);
  present();
  const auto out = read_output();
  EXPECT_EQ(at(out, 27, 27), kBlue);
  EXPECT_EQ(at(out, 28, 28), kRed);
  EXPECT_EQ(at(out, 31, 31), kRed);
  EXPECT_EQ(at(out, 0, 0), kBlue);
}

TEST_F(ComposedOnGl, DroppedTexturesAreFreedOnTheGlThread) {
  ASSERT_TRUE(compositor_->reset_graphics(8, 8));
  ASSERT_TRUE(compositor_->create_surface(1, 8, 8));
  fill(1, 0xFF0000, {0, 0, 8, 8});
  present();
  compositor_->delete_surface(1);
  // Deleting the surface hands its one texture to the device's released list, from which the
  // thread that owns the context can free it.
  EXPECT_EQ(device_->take_released().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
