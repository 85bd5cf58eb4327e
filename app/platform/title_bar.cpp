/*
 * Keeps the native handle and the caption geometry of the window with the custom title bar in
 * thread-local state, so what one thread stores is not seen by a reader on another.
 */
#include "platform/title_bar.hpp"

namespace velmarquin::platform::window {
namespace {

struct TitleBarState {
  bool installed = false;
  std::optional<std::uintptr_t> window;
  CaptionGeometry geometry;
};
thread_local TitleBarState t_title_bar;  // the UI thread's

}  // namespace

void register_title_bar(std::uintptr_t native_window) {
  t_title_bar.installed = true;
  t_title_bar.window = native_window;
}

std::optional<std::uintptr_t> title_bar_window() { return t_title_bar.window; }

CaptionGeometry title_bar_state() { return t_title_bar.geometry; }

void store_caption_geometry(const CaptionGeometry& geometry) { t_title_bar.geometry = geometry; }

}  // namespace velmarquin::platform::window
