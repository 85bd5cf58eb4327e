// Passes no FreeRDP encoder writes (reduce-extrapolate tiles, first passes at a lowered quality
// and their upgrades, difference tiles), from the test tree's writer: after every pass the tile
// holds the coefficients the writer chose, and the pixels are within 1 of FreeRDP's decoder on
// the same bytes. Except where FreeRDP reads otherwise: it walks an upgrade pass with the
// reduce-extrapolate band offsets whatever the region's layout (its first passes follow the
// region's flag), so in the standard layout it takes the bits for other coefficients, finds their
// count differs from the stream's and drops the pass. There its picture stays that of the pass
// before, and ours after the last upgrade equals the simple tile of the same coefficients.
#include "rdp_engine/progressive/progressive.hpp"

#include "progressive_passes.hpp"
#include "surface_compositor.hpp"

#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdp_engine::progressive {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Case;
using test::Pass;
using test::read_progressive_passes;

TEST(ProgressivePasses, CoefficientsAfterEveryPassAndPixelsNearTheReference) {
  const auto cases = read_progressive_passes();
  ASSERT_EQ(cases.size(), 6u);
  // By layout: the pixels of the simple tile.
  std::map<std::string, Bytes> simple;
  for (const Case& c : cases) {
    const std::string layout = c.name.substr(0, c.name.find(' '));
    const bool upgrades = c.name.ends_with("upgrades");
    SCOPED_TRACE(c.name);
    auto decoder = std::make_unique<ProgressiveDecoder>();
    test::SurfaceCompositor compositor;
    (void)compositor.create_surface(1, 64, 64);
    PROGRESSIVE_CONTEXT* reference = progressive_context_new(FALSE);
    ASSERT_TRUE(reference);
    ASSERT_GE(progressive_create_surface_context(reference, 1, 64, 64), 0);
    Bytes theirs(64 * 64 * 4, 0);
    for (std::size_t p = 0; p < c.passes.size(); ++p) {
      SCOPED_TRACE("pass " + std::to_string(p));
      const Pass& pass = c.passes[p];
      decoder->begin_frame();
      egfx::TileSink sink(compositor, 1);
      auto drawn = decode_progressive_blocks(*decoder, 1, 64, 64, pass.data, sink);
      ASSERT_TRUE(drawn) << drawn.error();
      EXPECT_EQ(*drawn, 1u);
      decoder->end_frame();
      const ProgressiveTile* tile = decoder->surface(1)->slots.at(0).get();
      ASSERT_TRUE(tile);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::equal(tile->coefficients[k].begin(), tile->coefficients[k].end(),
                               pass.coefficients[k].begin()))
            << "component " << k;
      }
      const Bytes before = theirs;
      REGION16 invalid;
      region16_init(&invalid);
      ASSERT_GE(progressive_decompress(reference, pass.data.data(), static_cast<UINT32>(pass.data.size()),
                                       theirs.data(), PIXEL_FORMAT_BGRX32, 64 * 4, 0, 0, &invalid, 1,
                                       static_cast<UINT32>(p + 1)),
                0);
      region16_uninit(&invalid);
      const Bytes& ours = compositor.surface(1);
      if (c.name.ends_with("simple")) simple[layout] = ours;
      if (upgrades && p + 1 == c.passes.size()) {
        EXPECT_EQ(ours, simple.at(layout));
      }
      if (upgrades && p > 0 && layout == "standard") {
        EXPECT_EQ(theirs, before) << "FreeRDP applied a standard-layout upgrade";
        continue;
      }
      EXPECT_NE(theirs, before) << "FreeRDP dropped the pass";
      int worst = 0;
      for (std::size_t i = 0; i < ours.size(); i += 4) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{ours[i + k]} - int{theirs[i + k]}));
      }
      EXPECT_LE(worst, 1);
    }
    progressive_context_free(reference);
  }
}

}  // namespace
}  // namespace rdp_engine::progressive
