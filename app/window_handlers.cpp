#include "window_handlers.hpp"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QQuickWindow>
#include <QQuickItem>
#include <QTimer>

#include <array>

#include "logging/log.hpp"
#include "picture_present.hpp"
#include "session_handlers.hpp"
#include "sessions.hpp"
#include "shell_window.hpp"
#include "update_texts.hpp"
#include "velmarquin/app/session_view.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

QQuickWindow* main_window(AppState& state) {
  auto shell = state.window.upgrade();
  return shell ? shell->window() : nullptr;
}

// One single-shot timer with the window: each resize restarts it, so the fit follows the last one.
QTimer* autofit_timer(QQuickWindow& window) {
  if (auto* timer = window.findChild<QTimer*>(QStringLiteral("autofit_timer"), Qt::FindDirectChildrenOnly)) return timer;
  auto* timer = new QTimer(&window);
  timer->setObjectName(QStringLiteral("autofit_timer"));
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, [] {
    if (auto app = current_app()) on_autofit_timer(*app);
  });
  return timer;
}

input::OverlayRect overlay(double x, double y, double width, double height, double scale) {
  return input::OverlayRect{true, x * scale, y * scale, width * scale, height * scale};
}

void refresh_focus() {
  if (auto app = current_app()) update_keyboard_focus(*app);
}

void on_session_view_resized() {
  auto app = current_app();
  if (!app) return;
  if (app->active_tab) refresh_ui_models(*app, *app->active_tab);
  if (auto* window = main_window(*app)) autofit_timer(*window)->start(kAutofitDelayMs);
}

void on_tab_strip_changed() {
  auto app = current_app();
  if (!app) return;
  if (auto* window = main_window(*app))
    ::logging::debug(kTarget, "tab strip", {{"down", window->property("caption_revealed").toBool()}});
  update_keyboard_focus(*app);
}

void on_full_screen_requested() {
  auto app = current_app();
  if (!app) return;
  auto* window = main_window(*app);
  if (window == nullptr) return;
  const bool full_screen = (window->windowStates() & Qt::WindowFullScreen) == 0;
  ::logging::debug(kTarget, "full screen requested", {{"full_screen", full_screen}});
  window->setWindowStates(full_screen ? (window->windowStates() | Qt::WindowFullScreen)
                                      : (window->windowStates() & ~Qt::WindowFullScreen));
}

void on_window_shell_request() {
  auto app = current_app();
  if (!app) return;
  if (auto* window = main_window(*app)) window->startSystemMove();
}

// The window's own caption buttons exist only with the custom title bar.
void on_caption_button(int code) {
  auto app = current_app();
  if (!app || code < 1 || code > 3) return;
  auto* window = main_window(*app);
  if (window == nullptr || !window->property("custom_title_bar").toBool()) return;
  switch (code) {
    case 1: window->showMinimized(); break;
    case 2: (window->windowStates() & Qt::WindowMaximized) != 0 ? window->showNormal() : window->showMaximized(); break;
    case 3: window->close(); break;
  }
}

}  // namespace

void install_window_handlers(ShellHandlers& shell) {
  shell.session_view_resized = on_session_view_resized;
  shell.tab_strip_changed = on_tab_strip_changed;
  shell.layout_changed = refresh_focus;
  shell.full_screen_requested = on_full_screen_requested;
  shell.window_shell_request = on_window_shell_request;
  shell.caption_button = on_caption_button;
}

std::array<input::OverlayRect, input::kOverlayCount> overlay_rects(const OverlayInputs& in) {
  std::array<input::OverlayRect, input::kOverlayCount> overlays{};
  auto in_area = [&](const ViewRect& r) {
    return overlay(in.area_x + r.x, in.area_y + r.y, r.width, r.height, in.scale);
  };
  if (in.viewport) overlays[0] = in_area(*in.viewport);
  if (in.caption_revealed) overlays[1] = overlay(0, 0, in.width, in.caption_height, in.scale);
  if (in.view_area && in.transfers_shown) overlays[2] = in_area(*in.view_area);
  if (in.page_open) overlays[3] = overlay(0, 0, in.width, in.height, in.scale);
  if (in.popup_open) overlays[4] = overlay(0, 0, in.width, in.height, in.scale);
  return overlays;
}

void update_keyboard_focus(AppState& state) {
  std::array<input::OverlayRect, input::kOverlayCount> overlays{};
  auto shell = state.window.upgrade();
  if (auto* window = shell ? shell->window() : nullptr) {
    OverlayInputs in;
    in.scale = usable_scale(window->devicePixelRatio());
    in.area_x = window->property("session_area_x").toDouble();
    in.area_y = window->property("session_area_y").toDouble();
    in.width = window->width();
    in.height = window->height();
    in.viewport = state.viewport;
    in.view_area = state.view_area;
    in.caption_revealed = window->property("caption_revealed").toBool();
    in.caption_height = window->property("caption_height").toDouble();
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("SessionArea"));
    in.transfers_shown = !state.transfer_rows.borrow()->empty() && !(area != nullptr && area->property("transfers_hidden").toBool());
    bool save_prompt = false;
    {
      auto tabs = state.tabs.borrow();
      save_prompt = state.active_tab && *state.active_tab < tabs->size() && (*tabs)[*state.active_tab].save_prompt;
    }
    in.page_open = state.sidebar.settings_open || state.sidebar.editor.borrow()->has_value() ||
                   shell->update_texts().dialog_visible() || save_prompt;
    in.popup_open = window->property("session_prompt_open").toBool();
    overlays = overlay_rects(in);
  }
  set_picture_overlays(state, overlays);
}

std::optional<std::filesystem::path> pick_folder(AppState& state, const std::optional<std::filesystem::path>& start) {
  auto* window = main_window(state);
  if (window == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QString(), start ? QString::fromStdString(start->string()) : QString());
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

bool on_window_event(QWindow&, QEvent& event) {
  // A window moved to another screen may have another scale: the view is measured again once
  // the move has been handled.
  if (event.type() == QEvent::ScreenChangeInternal) {
    QTimer::singleShot(0, [] { on_session_view_resized(); });
    return true;
  }
  if (event.type() != QEvent::FocusIn && event.type() != QEvent::FocusOut) return true;
  auto app = current_app();
  if (!app) return true;
  if (auto shell = app->window.upgrade()) shell->set_property("window_focused", event.type() == QEvent::FocusIn);
  return true;
}

void on_window_state(bool full_screen) {
  auto app = current_app();
  if (!app) return;
  auto shell = app->window.upgrade();
  if (!shell || shell->property("full_screen").toBool() == full_screen) return;
  ::logging::debug(kTarget, "window", {{"full_screen", full_screen}});
  shell->set_property("full_screen", full_screen);
}

}  // namespace velmarquin::app
