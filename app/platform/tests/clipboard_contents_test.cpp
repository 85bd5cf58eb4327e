/*
 * Checks that limit_contents drops whole flavors until the rest fits kMaxContentBytes, and that
 * the RTF and image helpers act at the right boundaries. The limiting cases fill a
 * ClipboardContent, limit it in place and look at which flavors remain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clipboard_contents.hpp"

namespace {

using namespace clipboard::desktop;
using session_core::ClipboardContent;

std::vector<std::uint8_t> bytes(std::size_t n) { return std::vector<std::uint8_t>(n, 1); }

constexpr std::size_t kMiB = 1'048'576;

TEST(ClipboardLimits, TheLargestFlavorsGoFirstUntilTheRestFits) {
  ClipboardContent c;
  c.text = "hello";
  c.tiff = bytes(20 * kMiB);
  c.png = bytes(1 * kMiB);
  limit_contents(c);
  EXPECT_TRUE(c.text);
  EXPECT_TRUE(c.png);
  EXPECT_FALSE(c.tiff);
}

TEST(ClipboardLimits, TiesDropTiffThenPngThenRtf) {
  ClipboardContent c;
  // Three equal flavors make 18 MiB. Dropping the TIFF alone brings that to 12 MiB, which has to
  // fit for the other two to stay.
  c.tiff = bytes(6 * kMiB);
  c.png = bytes(6 * kMiB);
  c.rtf = bytes(6 * kMiB);
  limit_contents(c);
  EXPECT_FALSE(c.tiff);
  EXPECT_TRUE(c.png);
  EXPECT_TRUE(c.rtf);
}

TEST(ClipboardLimits, TextAloneTooLargeLeavesNothing) {
  ClipboardContent c;
  c.text = std::string(kMaxContentBytes + 1, 'x');
  c.rtf = bytes(10);
  limit_contents(c);
  EXPECT_TRUE(c.empty());
  // The limit is inclusive: exactly kMaxContentBytes stays, one byte more goes.
  ClipboardContent exact;
  exact.text = std::string(kMaxContentBytes, 'x');
  limit_contents(exact);
  EXPECT_TRUE(exact.text);
}

TEST(ClipboardLimits, RtfLosesTrailingNulsAndImagesTheirOversizes) {
  EXPECT_EQ(strip_trailing_nuls({'{', 'x', '}', 0, 0}), (std::vector<std::uint8_t>{'{', 'x', '}'}));
  EXPECT_TRUE(strip_trailing_nuls({0, 0}).empty());
  // 16384 x 4096 and 8192 x 8192 both come to 67,108,864 pixels and pass. 8193 x 8193 is
  // 67,125,249 and fails, while 16385 x 1 fails on its width alone.
  EXPECT_TRUE(image_size_allowed(16384, 4096));
  EXPECT_FALSE(image_size_allowed(16385, 1));
  EXPECT_FALSE(image_size_allowed(8193, 8193));
  EXPECT_TRUE(image_size_allowed(8192, 8192));
  EXPECT_FALSE(image_size_allowed(0, 10));
}

}  // namespace
