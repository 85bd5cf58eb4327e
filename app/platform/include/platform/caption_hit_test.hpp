// Where a point of the main window lies with respect to its own caption: the draggable caption,
// the three window buttons, the resize bands along the edges, or the client area.
#pragma once

#include <cstdint>

#include "platform/title_bar.hpp"

namespace velmarquin::platform::window {

enum class HitZone : std::uint8_t {
  Client,
  Caption,
  MinimizeButton,
  MaximizeButton,
  CloseButton,
  Top,
  Left,
  Right,
  Bottom,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

// The window has no system frame, so its resize bands lie inside it: the top band is as tall as
// the system frame and its padding, the other edges are narrower so that they take little of
// the picture. A maximized window has no bands.
inline constexpr double kTopBand = 8;
inline constexpr double kEdgeBand = 4;

// Every length in logical pixels; (x, y) relative to the window's top-left corner. Each boundary
// belongs to the zone on its right. Until the window reported its caption (all zero) every
// point off the bands is client.
HitZone hit_test(double x, double y, double width, double height, const CaptionGeometry& caption, bool maximized);

}  // namespace velmarquin::platform::window
