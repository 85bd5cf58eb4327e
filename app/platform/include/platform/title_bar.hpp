// The UI thread's title-bar state: the caption layout the main window reports and, once the
// custom title bar is installed on it, the native window it belongs to.
#pragma once

#include <cstdint>
#include <optional>

namespace velmarquin::platform::window {

struct CaptionGeometry {
  float menu_start = 0;
  float menu_end = 0;
  float controls_start = 0;
  float buttons_start = 0;
  float caption_height = 0;
  bool operator==(const CaptionGeometry&) const = default;
};

// Records the native window the custom title bar was installed on.
void register_title_bar(std::uintptr_t native_window);
std::optional<std::uintptr_t> title_bar_window();

// A copy of the caption layout; all zero before the window's first report.
CaptionGeometry title_bar_state();
void store_caption_geometry(const CaptionGeometry& geometry);

}  // namespace velmarquin::platform::window
