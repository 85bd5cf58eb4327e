#include "window_handlers.hpp"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QQuickWindow>
#include <QTimer>

#include "logging/log.hpp"
#include "session_handlers.hpp"
#include "sessions.hpp"
#include "shell_window.hpp"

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
  shell.layout_changed = [] {};
  shell.full_screen_requested = on_full_screen_requested;
  shell.window_shell_request = on_window_shell_request;
  shell.caption_button = on_caption_button;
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
