#include "platform/caption_hit_test.hpp"

#include <gtest/gtest.h>

namespace velmarquin::platform::window {
namespace {

// The main window's caption at 1280 x 800 with the sidebar open: the sidebar's top (0-300) and
// the spacer (351-1097) drag the window, the three buttons share 1143-1280.
constexpr CaptionGeometry kCaption{300, 351, 1097, 1143, 34};

struct Case {
  double x;
  double y;
  bool maximized;
  HitZone zone;
};

TEST(CaptionHitTest, ZonesFollowTheReportedCaption) {
  const Case cases[] = {
      {100, 20, false, HitZone::Caption},
      {300, 20, false, HitZone::Client},  // a boundary belongs to the zone on its right
      {320, 20, false, HitZone::Client},
      {351, 20, false, HitZone::Caption},
      {1096.9, 20, false, HitZone::Caption},
      {1100, 20, false, HitZone::Client},
      {1143, 20, false, HitZone::MinimizeButton},
      {1189, 20, false, HitZone::MaximizeButton},
      {1235, 20, false, HitZone::CloseButton},
      {600, 33.9, false, HitZone::Caption},
      {600, 34, false, HitZone::Client},
      {600, 3, false, HitZone::Top},
      {600, 3, true, HitZone::Caption},  // maximized: no resize bands
      {2, 3, false, HitZone::TopLeft},
      {1278, 3, false, HitZone::TopRight},
      {1, 400, false, HitZone::Left},
      {1277, 400, false, HitZone::Right},
      {600, 797, false, HitZone::Bottom},
      {1, 799, false, HitZone::BottomLeft},
      {1279, 799, false, HitZone::BottomRight},
      {1, 400, true, HitZone::Client},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hit_test(c.x, c.y, 1280, 800, kCaption, c.maximized), c.zone) << c.x << "," << c.y << " " << c.maximized;
}

TEST(CaptionHitTest, BeforeTheFirstReportOnlyTheBandsAreNotClient) {
  EXPECT_EQ(hit_test(600, 20, 1280, 800, CaptionGeometry{}, false), HitZone::Client);
  EXPECT_EQ(hit_test(1250, 20, 1280, 800, CaptionGeometry{}, false), HitZone::Client);
  EXPECT_EQ(hit_test(600, 2, 1280, 800, CaptionGeometry{}, false), HitZone::Top);
  EXPECT_EQ(hit_test(1, 400, 1280, 800, CaptionGeometry{}, false), HitZone::Left);
}

}  // namespace
}  // namespace velmarquin::platform::window
