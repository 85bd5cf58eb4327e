/*
 * Checks the software compositor through its public calls: surfaces are created, filled, written
 * or copied, mapped to the output, and become visible there once end_frame composes them. Each
 * test starts with its own compositor and calls reset_graphics before it composes, as that sets
 * the output size and clears the surfaces. The last test is separate and compares the AVC444 row
 * functions with their plain forms on random data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rdp_engine/testing/avc444_views.hpp"
#include "rdp_engine/testing/software_compositor.hpp"

namespace {

using namespace velmarquin::gfx;
using rdp_engine::testing::Image;
using rdp_engine::testing::SoftwareCompositor;
using Bytes = std::vector<std::uint8_t>;

// Packs the four bytes with the first one lowest, so a BGRA pixel reads as 0xAARRGGBB and opaque
// black is 0xFF000000.
std::uint32_t pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.at(x, y);
  return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes the colour in the layout that pixel returns. Rows are tightly packed, so the stride to
// pass along is w * 4.
Bytes solid(std::uint32_t w, std::uint32_t h, std::uint32_t bgra) {
  Bytes b(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < b.size(); i += 4) {
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(bgra >> (8 * k));
  }
  return b;
}

TEST(SoftwareCompositor, RefusesWhatTheGpuWouldAndStartsOpaqueBlack) {
  SoftwareCompositor compositor(64);
  // A side of 0 is refused with the same error kind as a side above the limit of 64.
  EXPECT_EQ(compositor.reset_graphics(0, 10).error().kind, CompositorError::Kind::TextureTooLarge);
  EXPECT_EQ(compositor.create_surface(1, 65, 1).error().kind, CompositorError::Kind::TextureTooLarge);
  ASSERT_TRUE(compositor.reset_graphics(4, 2));
  auto depth = compositor.end_frame(1);
  ASSERT_TRUE(depth);
  EXPECT_EQ(*depth, FrameQueueDepth::unavailable());
  // The last pixel of the 4 x 2 output: the background must reach the far corner even with no
  // surface mapped.
  EXPECT_EQ(pixel(compositor.output(), 3, 1), 0xFF000000u);
  EXPECT_EQ(compositor.decode_avc(1, {}).error(), "this compositor does not decode AVC");
}

TEST(SoftwareCompositor, DrawsClippedAndComposesMappedSurfacesInMappingOrder) {
  SoftwareCompositor compositor;
  ASSERT_TRUE(compositor.reset_graphics(8, 8));
  ASSERT_TRUE(compositor.create_surface(1, 4, 4));
  ASSERT_TRUE(compositor.create_surface(2, 4, 4));
  compositor.map_surface_to_output(2, 2, 2);
  compositor.map_surface_to_output(1, 0, 0);  // mapped later: drawn over 2
  // Right and bottom are exclusive. On the 4 x 4 surface only pixels 2 and 3 are filled each way,
  // and with the mapping at (2, 2) they appear at output 4 and 5.
  const Rect16 fill[] = {{2, 2, 9, 9}};       // cut to the surface
  compositor.solid_fill(2, 0x00112233, fill);
  const Bytes red = solid(3, 3, 0xFF0000FF);
  compositor.write_surface(1, {3, 3, 6, 6}, red, 12);  // only (3,3) lies inside
  // The rectangle has two rows of 8 bytes but the data holds one. The first row is written and the
  // second is left alone, so (1, 1) is still 0 below.
  compositor.write_surface(1, {0, 0, 2, 2}, Bytes(8, 7), 8);  // one whole row in the data
  ASSERT_TRUE(compositor.end_frame(1));
  const Image& out = compositor.output();
  EXPECT_EQ(pixel(out, 3, 3), 0xFF0000FFu);   // surface 1 over surface 2
  EXPECT_EQ(pixel(out, 5, 5), 0xFF112233u);   // surface 2's fill, alpha forced
  // The 0 shows that surfaces are copied and not blended. With blending, a transparent pixel would
  // let the opaque background through.
  EXPECT_EQ(pixel(out, 2, 2), 0u);            // surface 1's untouched pixel
  EXPECT_EQ(pixel(out, 1, 0), 0x07070707u);
  EXPECT_EQ(pixel(out, 1, 1), 0u);
  EXPECT_EQ(pixel(out, 7, 0), 0xFF000000u);   // output background
}

TEST(SoftwareCompositor, CopiesReadTheSurfaceAsItWasAndCachesHoldTheirTile) {
  SoftwareCompositor compositor;
  ASSERT_TRUE(compositor.reset_graphics(8, 1));
  ASSERT_TRUE(compositor.create_surface(1, 8, 1));
  Bytes row;
  for (std::uint8_t i = 0; i < 8; ++i) row.insert(row.end(), {i, i, i, i});
  compositor.write_surface(1, {0, 0, 8, 1}, row, 32);
  // The first copy must act as if it read the whole row before writing. The row becomes 0 1 0 1 2
  // 3 0 1; reading pixels already overwritten would put 1 at position 5 in place of 3.
  const RectCopy overlapping[] = {{{0, 0, 4, 1}, 2, 0}, {{0, 0, 4, 1}, 6, 0}};  // the second is cut to 2
  compositor.surface_to_surface(1, 1, overlapping);
  const Image* s = compositor.surface(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(pixel(*s, 2, 0), 0u);
  EXPECT_EQ(pixel(*s, 5, 0), 0x03030303u);
  EXPECT_EQ(pixel(*s, 7, 0), 0x01010101u);

  // Stores pixels 6 and 7, which hold 0 and 1 after the copies.
  compositor.surface_to_cache(1, {6, 0, 12, 1}, 5);  // cut to 2 x 1
  ASSERT_NE(compositor.cache(5), nullptr);
  EXPECT_EQ(compositor.cache(5)->width, 2u);
  compositor.surface_to_cache(1, {8, 0, 9, 1}, 5);  // nothing inside: the slot keeps its tile
  EXPECT_EQ(compositor.cache(5)->width, 2u);
  const RectCopy from_cache[] = {{{0, 0, 2, 1}, 0, 0}};
  compositor.cache_to_surface(5, 1, from_cache);
  EXPECT_EQ(pixel(*compositor.surface(1), 0, 0), 0x00000000u);
  EXPECT_EQ(pixel(*compositor.surface(1), 1, 0), 0x01010101u);
  compositor.evict_cache_entry(5);
  EXPECT_EQ(compositor.cache(5), nullptr);
  // Resetting to the same size still removes the surfaces.
  ASSERT_TRUE(compositor.reset_graphics(8, 1));
  EXPECT_EQ(compositor.surface_count(), 0u);
}

TEST(SoftwareCompositor, AnswersEndFrameAsToldAndKeepsTheLastOutputOnARefusal) {
  SoftwareCompositor compositor;
  ASSERT_TRUE(compositor.reset_graphics(2, 2));
  compositor.answer_end_frame(FrameQueueDepth::available(4096));
  EXPECT_EQ(compositor.end_frame(7).value(), FrameQueueDepth::available(4096));
  // From here end_frame is refused, which must leave the output, the frame count and the last id
  // as frame 7 left them.
  compositor.answer_end_frame(std::unexpected(CompositorError::waiting(64, 10)));
  ASSERT_TRUE(compositor.create_surface(1, 2, 2));
  compositor.map_surface_to_output(1, 0, 0);
  EXPECT_FALSE(compositor.end_frame(8));
  EXPECT_EQ(compositor.frames(), 1u);
  EXPECT_EQ(compositor.last_frame_id(), 7u);
  // The new surface is mapped and all zero, so composing it would have turned this pixel to 0.
  EXPECT_EQ(pixel(compositor.output(), 0, 0), 0xFF000000u);
}

// The row steps that combine AVC444's views give the plain forms' bytes exactly, on random rows
// and at every pair of edges near the ends (odd and even, empty, one sample); bytes outside the
// columns stay as they were.
TEST(Avc444Views, RowStepsEqualTheirPlainForms) {
  namespace avc444 = rdp_engine::testing::avc444;
  using Step = void (*)(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*);
  const std::pair<Step, Step> steps[] = {{avc444::widen_chroma_row, avc444::widen_chroma_row_reference},
                                         {avc444::odd_columns_row, avc444::odd_columns_row_reference}};
  // The fixed seed gives the same rows and spans on every run, so a failure can be repeated.
  std::mt19937 random(7);
  auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
  };
  // An odd width makes the last chroma sample cover a single column: 77 columns need 39 samples.
  constexpr std::uint32_t width = 77;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (std::uint32_t left = 0; left < 6; ++left) {
    for (std::uint32_t right = left; right < 8; ++right) spans.emplace_back(left, right);
    for (std::uint32_t right = width - 3; right <= width; ++right) spans.emplace_back(left, right);
  }
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t left = random() % width;
    // The + 1 lets the right edge reach width itself, and an offset of 0 gives an empty span.
    spans.emplace_back(left, left + random() % (width - left + 1));
  }
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    for (const auto& [left, right] : spans) {
      const Bytes chroma = bytes((width + 1) / 2);
      Bytes fast = bytes(width);
      // Both outputs start from the same random bytes, so a write outside the columns by one form
      // alone shows up as a difference.
      Bytes plain = fast;
      steps[s].first(chroma.data(), left, right, fast.data());
      steps[s].second(chroma.data(), left, right, plain.data());
      ASSERT_EQ(fast, plain) << "step " << s << " columns " << left << " to " << right;
    }
  }
}

}  // namespace
