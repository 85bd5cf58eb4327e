/*
 * Checks small session helpers: the growing retry delay, picture placement and the way back to
 * source pixels, pointer button bits and clipboard contents. The delay draws on a shared random
 * source, so its fixture installs one with a chosen value and takes it out again afterwards.
 */
#include "secure/random.hpp"
#include "session_core/backoff.hpp"
#include "session_core/clipboard.hpp"
#include "session_core/input.hpp"
#include "session_core/view.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace helpers_test {

using namespace std::chrono_literals;

// Hands out a fixed 64-bit value, or fails.
struct FixedRandom : secure::RandomSource {
  std::uint64_t value = 0;
  bool ok = true;
  bool fill(std::span<std::uint8_t> out) override {
    if (!ok) return false;
    // Writes the value low byte first and repeats it after eight bytes, so a longer request is
    // filled too.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (i % 8)));
    return true;
  }
};

class Backoff : public ::testing::Test {
 protected:
  void SetUp() override {
    random = std::make_shared<FixedRandom>();
    // The fixture keeps its own pointer, which lets a test change the value or the failure flag
    // after installation.
    secure::set_random_source(random);
  }
  // Without this, later tests such as BackoffSystemRandom would still draw the fixed value.
  void TearDown() override { secure::set_random_source(nullptr); }
  std::shared_ptr<FixedRandom> random;
};

TEST_F(Backoff, WithoutRandomnessTheDelayIsTheBase) {
  random->ok = false;
  // The base is 500 ms, doubled for each attempt after the first: attempt 6 gives 500 ms * 32 = 16
  // s, and attempt 7 would give 32 s but is capped at 30 s. Attempt 0 counts as 1, and the largest
  // attempt must not overflow into a short delay.
  const std::pair<std::uint32_t, std::chrono::nanoseconds> cases[] = {
      {0, 500ms}, {1, 500ms}, {2, 1s}, {3, 2s}, {6, 16s}, {7, 30s}, {8, 30s}, {17, 30s}, {1000, 30s}, {UINT32_MAX, 30s},
  };
  for (const auto& [attempt, base] : cases) EXPECT_EQ(session_core::backoff_delay(attempt), base) << attempt;
}

TEST_F(Backoff, JitterSpansHalfTheBaseToTheBase) {
  // r = 0 gives half the base; r = half the base in nanoseconds gives the whole base.
  random->value = 0;
  EXPECT_EQ(session_core::backoff_delay(1), 250ms);
  EXPECT_EQ(session_core::backoff_delay(7), 15s);
  random->value = 250'000'000;
  EXPECT_EQ(session_core::backoff_delay(1), 500ms);
  // Half of 500 ms is 250,000,000 ns, the largest offset. One more wraps to offset 0, so the delay
  // drops back to 250 ms.
  random->value = 250'000'001;
  EXPECT_EQ(session_core::backoff_delay(1), 250ms);
  random->value = UINT64_MAX;
  const auto delay = session_core::backoff_delay(1000);
  EXPECT_GE(delay, 15s);
  EXPECT_LE(delay, 30s);
}

TEST(BackoffSystemRandom, StaysInRange) {
  for (std::uint32_t attempt : {0u, 1u, 7u, 1000u}) {
    // Attempts 0 and 1 use the starting base, 7 and 1000 the cap. The draws are random, so just
    // the bounds can be checked.
    const auto base = attempt <= 1 ? std::chrono::nanoseconds(500ms) : std::chrono::nanoseconds(30s);
    for (int i = 0; i < 20; ++i) {
      const auto delay = session_core::backoff_delay(attempt);
      EXPECT_GE(delay, base / 2);
      EXPECT_LE(delay, base);
    }
  }
}

struct FitCase {
  const char* label;
  bool no_upscale;
  std::uint32_t view_width, view_height, source_width, source_height;
  session_core::view::ViewFit expected;
};

TEST(ViewFit, PlacesThePictureCentred) {
  // Expected values are offset, drawn size and source size. For the pillarbox, min(1.25, 1) draws
  // 800 wide and splits the spare 200 into 100 per side.
  const FitCase cases[] = {
      {"shrinks to fit", false, 800, 600, 1600, 1200, {0, 0, 800, 600, 1600, 1200}},
      {"pillarbox", false, 1000, 600, 800, 600, {100, 0, 800, 600, 800, 600}},
      {"enlarges", false, 1000, 1000, 400, 300, {0, 125, 1000, 750, 400, 300}},
      {"keeps own size", true, 1000, 1000, 400, 300, {300, 350, 400, 300, 400, 300}},
      {"no upscale still shrinks", true, 800, 600, 1600, 1200, {0, 0, 800, 600, 1600, 1200}},
      {"zero counts as one", false, 0, 0, 0, 0, {0, 0, 1, 1, 1, 1}},
      {"zero source in a view", false, 10, 20, 0, 0, {0, 5, 10, 10, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fit = c.no_upscale
                         ? session_core::view::fit_no_upscale(c.view_width, c.view_height, c.source_width, c.source_height)
                         : session_core::view::fit_contain(c.view_width, c.view_height, c.source_width, c.source_height);
    // Exact comparison of doubles works because the scales used, such as 0.5 and 2.5, have exact
    // binary forms.
    EXPECT_EQ(fit, c.expected);
  }
}

TEST(ViewToFramebuffer, ClampsToThePicture) {
  // A 400 x 300 source drawn 1000 x 750 at (0, 125).
  const auto fit = session_core::view::fit_contain(1000, 1000, 400, 300);
  // One source pixel covers 2.5 view units: 2.4 / 1000 * 400 = 0.96 floors to 0, while 2.5 gives
  // 1.
  const struct {
    double x, y, fx, fy;
  } cases[] = {
      {-50, -50, 0, 0},       // left of and above the picture
      {0, 125, 0, 0},         // its corner
      {500, 500, 200, 150},   // middle
      {2.4, 127.4, 0, 0},     // rounds down
      {2.5, 127.5, 1, 1},     // first step
      {1000, 875, 399, 299},  // right and bottom edge
      {5000, 5000, 399, 299}, // beyond
  };
  for (const auto& c : cases) {
    const auto point = session_core::view::view_to_framebuffer(fit, c.x, c.y);
    EXPECT_EQ(point.x, c.fx) << c.x;
    EXPECT_EQ(point.y, c.fy) << c.y;
  }
}

TEST(ViewToFramebuffer, DegenerateFitLandsOnTheFirstPixel) {
  // Built by hand, because fit_contain raises zero sizes to one and cannot produce a zero width.
  // Each axis then computes 0 / 0.
  const session_core::view::ViewFit fit{0, 0, 0, 0, 10, 10};
  const auto point = session_core::view::view_to_framebuffer(fit, 0, 0);
  EXPECT_EQ(point.x, 0);
  EXPECT_EQ(point.y, 0);
}

TEST(ButtonMask, SetsAndClearsTheButtonsBit) {
  using session_core::input::Button;
  using session_core::input::ButtonMask;
  // Left, Middle and Right use bits 0 to 2, and Other(n) uses bit n up to 7, so Other(9) shares
  // 0x80. Releasing Right clears 0x04 from 0xFF and leaves 0xFB.
  const struct {
    std::uint8_t before;
    Button button;
    bool pressed;
    std::uint8_t after;
  } cases[] = {
      {0x00, Button::Left, true, 0x01},        {0x00, Button::Middle, true, 0x02},
      {0x00, Button::Right, true, 0x04},       {0x00, Button::Other(3), true, 0x08},
      {0x00, Button::Other(7), true, 0x80},    {0x00, Button::Other(9), true, 0x80},
      {0xFF, Button::Right, false, 0xFB},      {0x05, Button::Left, false, 0x04},
      {0x04, Button::Right, true, 0x04},       {0x00, Button::Middle, false, 0x00},
  };
  for (const auto& c : cases) {
    // The mask is changed in place, so a copy keeps the starting value for the failure message.
    std::uint8_t mask = c.before;
    ButtonMask::set(mask, c.button, c.pressed);
    EXPECT_EQ(mask, c.after) << int(c.before) << " " << session_core::input::name(c.button.kind());
  }
}

TEST(ClipboardContent, FromTextHasOnlyText) {
  const auto content = session_core::ClipboardContent::from_text("hello");
  EXPECT_EQ(content.text, "hello");
  EXPECT_FALSE(content.png || content.tiff || content.rtf);
  // The first flag stands for text; the others must stay false.
  EXPECT_EQ(content.flavors(), (session_core::ClipboardFlavors{true, false, false, false}));
  EXPECT_FALSE(content.empty());
  EXPECT_TRUE(session_core::ClipboardContent{}.empty());
}

}  // namespace helpers_test
