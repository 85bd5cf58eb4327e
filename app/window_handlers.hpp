// The handlers that act on the main window itself: its caption buttons, full screen, the window
// drag, its focus and full-screen state, the session view's resize with the autofit delay, and
// the folder picker. They need Qt's window; the session code reaches them through this header.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "app_state.hpp"
#include "sessions/sessions.hpp"
#include "shell_callbacks.hpp"
#include "view/input/input_state.hpp"

class QEvent;
class QWindow;

namespace velmarquin::app {

// Hands the window to the sessions: the tabs' QML face, the picture, the session area, the folder
// picker and the parts over the picture.
void attach_window_to_sessions(AppState& state);

// Installs the window's own handlers among the main window's callbacks.
void install_window_handlers(ShellHandlers& shell);

// UI thread. A folder the user picks, starting at `start`; none when cancelled or when no
// window or widget toolkit is there to show the picker.
std::optional<std::filesystem::path> pick_folder(AppState& state, const std::optional<std::filesystem::path>& start);

// The window-event hook's handler: the window's focus reaches `window_focused`. True lets Qt
// handle the event as usual.
bool on_window_event(QWindow& window, QEvent& event);

// The resize report's handler: a changed full-screen state is logged ("window") and reaches the
// window's `full_screen`.
void on_window_state(bool full_screen);

// What decides the parts of the window over the picture; lengths logical, as the window has them.
struct OverlayInputs {
  double scale = 1.0;
  double area_x = 0;  // the session area's origin in the window
  double area_y = 0;
  double width = 0;  // the window
  double height = 0;
  std::optional<ViewRect> viewport;   // the toolbar, in the session area
  std::optional<ViewRect> view_area;  // the transfers panel, in the session area
  bool caption_revealed = false;
  double caption_height = 0;
  bool transfers_shown = false;  // the panel has rows and is not dismissed
  bool page_open = false;        // settings, host editor, update card or save prompt
  bool popup_open = false;
};

// The five overlays in window physical pixels: toolbar, caption band, transfers, page, popup.
std::array<input::OverlayRect, input::kOverlayCount> overlay_rects(const OverlayInputs& in);

// UI thread. Recomputes where the window's own parts lie over the session picture: the
// toolbar, the revealed caption, the transfers panel, an open page or dialog, a popup.
void update_keyboard_focus(AppState& state);

}  // namespace velmarquin::app
