/*
 * Connects the main window with the sessions, the saved sidebar state and the updates. Signals
 * from ShellState run free handlers on a WindowState they hold weakly, so a signal that comes
 * after that state has died does nothing. In the other direction the sessions reach the window
 * through WindowSurface. Changes of layout on either side end in update_keyboard_focus, which
 * works out again what lies over the session's picture. The window itself is held by a handle that
 * has to be upgraded at each use and may give null.
 */
#include "window/main_window.hpp"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/title_bar.hpp"
#include "platform/title_bar_window.hpp"
#include "sessions/session_tabs.hpp"
#include "sessions/sessions.hpp"
#include "shell/texts.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "state/runtime_host.hpp"
#include "update_handlers.hpp"
#include "velmarquin/app/updates/flow.hpp"
#include "velmarquin/app/session_view.hpp"
#include "window/shell_state.hpp"
#include "window/shell_window.hpp"
#include "window_handlers.hpp"
#include "window_state.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

// The pointer does not own the window: the upgraded handle is dropped on return, so use the result
// at once and do not store it.
QQuickWindow* main_window(const WindowState& state) {
  auto shell = state.window.upgrade();
  return shell ? shell->window() : nullptr;
}

ShellState* shell_state(const WindowState& state) {
  auto shell = state.window.upgrade();
  return shell ? shell->shell_state() : nullptr;
}

// Turns logical units into physical pixels and marks the rectangle present; a default-made
// rectangle stands for a part that is not there.
input::OverlayRect overlay(double x, double y, double width, double height, double scale) {
  return input::OverlayRect{true, x * scale, y * scale, width * scale, height * scale};
}

}  // namespace

// Rebuilds the whole set of overlays from the current state, so it may be called repeatedly and
// from any of the change signals. Without a window or its state the empty set is still sent, which
// clears whatever was reported before.
void update_keyboard_focus(WindowState& state) {
  if (!state.sessions) return;
  std::array<input::OverlayRect, input::kOverlayCount> overlays{};
  auto shell = state.window.upgrade();
  auto* window = shell ? shell->window() : nullptr;
  if (auto* own = shell ? shell->shell_state() : nullptr; window != nullptr && own != nullptr) {
    OverlayInputs in;
    in.scale = usable_scale(window->devicePixelRatio());
    in.area_x = own->session_area().x();
    in.area_y = own->session_area().y();
    in.width = window->width();
    in.height = window->height();
    const SessionOverlays sessions = state.sessions->overlays();
    in.viewport = sessions.viewport;
    in.view_area = sessions.view_area;
    in.caption_revealed = own->caption_revealed();
    in.caption_height = own->caption_height();
    // Rows alone are not enough: once the user has dismissed the panel it no longer covers the
    // picture.
    in.transfers_shown = sessions.has_transfer_rows && !own->transfers_dismissed();
    // Three things count as a page: the callback given to attach(), which may be empty, the update
    // dialog and the sessions' save prompt. One of them is enough to cover the whole window.
    in.page_open = (state.page_open && state.page_open()) ||
                   (shell->update_texts() != nullptr && shell->update_texts()->dialog_visible()) || sessions.save_prompt;
    in.popup_open = own->session_prompt_open();
    overlays = overlay_rects(in);
  }
  state.sessions->set_picture_overlays(overlays);
}

namespace {

// The window as the sessions see it.
class WindowSurface final : public SessionSurface {
 public:
  explicit WindowSurface(WindowState& state) : state_(state) {}
  view::SessionPicture* picture() override {
    auto window = state_.window.upgrade();
    return window ? window->picture() : nullptr;
  }
  // The rectangle stays in logical units and the scale travels beside it, unlike the overlays,
  // which are already multiplied. Without a window the area is the default one.
  SessionArea session_area() override {
    auto shell = state_.window.upgrade();
    auto* own = shell ? shell->shell_state() : nullptr;
    if (own == nullptr || shell->window() == nullptr) return {};
    const QRectF rect = own->session_area();
    SessionArea area;
    area.rect.x = static_cast<float>(rect.x());
    area.rect.y = static_cast<float>(rect.y());
    area.rect.width = static_cast<float>(rect.width());
    area.rect.height = static_cast<float>(rect.height());
    area.scale = usable_scale(shell->window()->devicePixelRatio());
    return area;
  }
  std::optional<std::filesystem::path> pick_folder(const std::optional<std::filesystem::path>& start) override {
    return app::pick_folder(main_window(state_), start);
  }
  void overlays_changed() override { update_keyboard_focus(state_); }

 private:
  // The state owns this surface through its surface member, so the reference stays valid for the
  // surface's whole life.
  WindowState& state_;
};

// The caption that comes down lies over the picture, so the overlays follow at once.
void on_tab_strip_changed(WindowState& state) {
  if (auto* own = shell_state(state)) ::logging::debug(kTarget, "tab strip", {{"down", own->caption_revealed()}});
  update_keyboard_focus(state);
}

void on_full_screen_requested(WindowState& state) {
  auto* window = main_window(state);
  if (window == nullptr) return;
  // This is the wanted state, the opposite of the present one. Only the full-screen bit is changed
  // below: a maximized window keeps its maximized bit through full screen and has it again
  // afterwards.
  const bool full_screen = (window->windowStates() & Qt::WindowFullScreen) == 0;
  ::logging::debug(kTarget, "full screen requested", {{"full_screen", full_screen}});
  window->setWindowStates(full_screen ? (window->windowStates() | Qt::WindowFullScreen)
                                      : (window->windowStates() & ~Qt::WindowFullScreen));
}

// Hands the drag to the window system, which moves the window from then on.
void on_window_shell_request(WindowState& state) {
  if (auto* window = main_window(state)) window->startSystemMove();
}

// The window's own caption buttons exist only with the custom title bar.
void on_caption_button(WindowState& state, int code) {
  // Codes are 1 for minimize, 2 for maximize or restore and 3 for close; others are dropped before
  // the window is looked up.
  if (code < 1 || code > 3) return;
  auto* window = main_window(state);
  auto* own = shell_state(state);
  if (window == nullptr || own == nullptr || !own->custom_title_bar()) return;
  switch (code) {
    case 1: window->showMinimized(); break;
    case 2: (window->windowStates() & Qt::WindowMaximized) != 0 ? window->showNormal() : window->showMaximized(); break;
    // Goes through the ordinary close event, so the close handler runs just as it does for a close
    // from the system.
    case 3: window->close(); break;
  }
}

// The program's own closing work runs before the event loop is asked to end.
void on_close(WindowState& state) {
  if (state.close) state.close();
  QCoreApplication::quit();
}

// The handler with the state it acts on, while that lives.
template <class... Args>
std::function<void(Args...)> bound(const std::weak_ptr<WindowState>& owner, void (*handler)(WindowState&, Args...)) {
  // The weak reference keeps a connection from holding the state alive; the lock taken for the
  // call keeps it alive until the handler returns.
  return [owner, handler](Args... args) {
    if (auto state = owner.lock()) handler(*state, std::forward<Args>(args)...);
  };
}

// Records the change in memory, then has a worker write it to disk. Without a runtime the change
// stays in memory only. For example, a width of 100 is stored as 230, 1000 as 560, and a NaN as
// 300.
void on_sidebar_changed(WindowState& state, bool open, float width) {
  // A width dragged past the limits, or none at all, is stored as the window could show it.
  const float stored = sidebar_width(width);
  {
    // The save task reads the same record on another thread, so both fields change under one lock
    // and are never saved half updated.
    std::lock_guard lock(state.shell->mutex);
    state.shell->value.sidebar_open = open;
    state.shell->value.sidebar_width = stored;
  }
  ::logging::debug(kTarget, "sidebar", {{"open", open}, {"width", stored}});
  if (!state.runtime) return;
  // The task takes shares of the record and the file path, not of the WindowState, so it can
  // finish after the window is gone. It reads the record when it runs: of two quick changes, both
  // tasks may write the second.
  spawn_blocking(*state.runtime, [shell = state.shell, file = state.shell_file] {
    // Saved under the record's lock, so that the newest record is the one written last.
    std::lock_guard lock(shell->mutex);
    // A failed save is only logged; the record in memory keeps the new values.
    if (auto saved = shell_settings::save_shell_settings(shell->value, *file); !saved)
      ::logging::warn(kTarget,
                      fmt::format("the sidebar state could not be saved: {}", connection_store::to_string(saved.error())));
  });
}

}  // namespace

WindowState::WindowState() = default;
WindowState::~WindowState() = default;

// Depends on its input alone, so it can be tested without a window. The slots are fixed: 0 the
// session's viewport, 1 the caption, 2 the transfers, 3 a page, 4 a popup. A slot whose condition
// fails stays absent.
std::array<input::OverlayRect, input::kOverlayCount> overlay_rects(const OverlayInputs& in) {
  std::array<input::OverlayRect, input::kOverlayCount> overlays{};
  // The sessions give rectangles relative to the session area, so its origin is added before
  // scaling: x 10 in an area at 305 with scale 1.5 gives 472.5.
  auto in_area = [&](const session_core::view::LogicalRect& r) {
    return overlay(in.area_x + r.x, in.area_y + r.y, r.width, r.height, in.scale);
  };
  if (in.viewport) overlays[0] = in_area(*in.viewport);
  // Measured from the window's corner, not the area's: 1280 by 34 at scale 1.5 covers 1920 by 51.
  if (in.caption_revealed) overlays[1] = overlay(0, 0, in.width, in.caption_height, in.scale);
  if (in.view_area && in.transfers_shown) overlays[2] = in_area(*in.view_area);
  if (in.page_open) overlays[3] = overlay(0, 0, in.width, in.height, in.scale);
  if (in.popup_open) overlays[4] = overlay(0, 0, in.width, in.height, in.scale);
  return overlays;
}

// Returns nothing when the user cancels, when there is no window, or when the application is not a
// QApplication, which widget dialogs need.
std::optional<std::filesystem::path> pick_folder(QWindow* window, const std::optional<std::filesystem::path>& start) {
  if (window == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  QFileDialog dialog(nullptr, QString(), start ? QString::fromStdString(start->string()) : QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setWindowModality(Qt::ApplicationModal);
  // The picker belongs to the main window: window managers keep it above it and close it with it.
  dialog.winId();
  // The dialog has a window handle only once its native window exists, which the winId() call
  // above forces; without it there would be nothing to attach to the main window.
  if (auto* handle = dialog.windowHandle()) handle->setTransientParent(window);
  // exec() runs an event loop of its own, so other handlers can run while the picker is open.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

// Fills the state and gives the window the saved sidebar values. A null window is accepted: the
// state is still complete, and only the window's part is skipped.
MainWindow::MainWindow(const std::shared_ptr<ui::ShellWindow>& window, std::shared_ptr<runtime::Runtime> runtime,
                       std::filesystem::path data_dir, const shell_settings::ShellSettings& shell)
    : state_(std::make_shared<WindowState>()) {
  state_->self = state_;
  state_->window = WindowRef(window);
  state_->runtime = std::move(runtime);
  // Must come before data_dir is moved away on the next line.
  state_->shell_file = std::make_shared<connection_store::StoreFile>(shell_settings::shell_settings_file(data_dir));
  state_->data_dir = std::move(data_dir);
  state_->shell->value = shell;
  if (!window) return;
  if (auto* own = window->shell_state()) {
    // These are set before install() connects sidebar_changed, so restoring the saved values
    // cannot start a save.
    own->set_sidebar_open(shell.sidebar_open);
    own->set_sidebar_width(shell.sidebar_width);
    own->set_sidebar_min_width(shell_settings::kMinSidebarWidth);
    own->set_sidebar_max_width(shell_settings::kMaxSidebarWidth);
    own->set_is_macos(false);
  }
  if (auto* bridge = window->bridge()) bridge->set_mac_conventions(false);
  // on_caption_button ignores its codes while this is false.
  if (auto* own = window->shell_state()) own->set_custom_title_bar(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(std::shared_ptr<Sessions> sessions, std::function<bool()> page_open) {
  state_->sessions = std::move(sessions);
  state_->page_open = std::move(page_open);
  auto window = state_->window.upgrade();
  if (!window || !state_->sessions) return;
  // The sessions get a plain pointer to the surface, so it is made first and kept in the state.
  state_->surface = std::make_unique<WindowSurface>(*state_);
  auto* tabs = window->session_tabs();
  state_->sessions->attach(tabs, state_->surface.get());
}

// The close callback is stored even when there is no window; the connections need one. ShellState
// is the context of each connection, so they end with it and not with MainWindow.
void MainWindow::install(std::function<void()> close) {
  state_->close = std::move(close);
  auto window = state_->window.upgrade();
  auto* own = window ? window->shell_state() : nullptr;
  if (own == nullptr) return;
  const std::weak_ptr owner(state_);
  QObject::connect(own, &ShellState::tab_strip_changed, own, bound(owner, on_tab_strip_changed));
  QObject::connect(own, &ShellState::layout_changed, own, bound(owner, update_keyboard_focus));
  // The window's own change signals may run before its bindings have written the new values here
  // (a list closed reported the full-window overlay still present); these changes come after.
  for (auto changed : {&ShellState::session_prompt_open_changed, &ShellState::caption_revealed_changed,
                       &ShellState::caption_height_changed, &ShellState::transfers_dismissed_changed,
                       &ShellState::session_area_changed})
    QObject::connect(own, changed, own, bound(owner, update_keyboard_focus));
  QObject::connect(own, &ShellState::full_screen_requested, own, bound(owner, on_full_screen_requested));
  QObject::connect(own, &ShellState::window_shell_request, own, bound(owner, on_window_shell_request));
  QObject::connect(own, &ShellState::caption_button, own, bound(owner, on_caption_button));
  // The signal carries a double and the handler takes a float, so this one cannot go through
  // bound().
  QObject::connect(own, &ShellState::sidebar_changed, own, [owner](bool open, double width) {
    if (auto state = owner.lock()) on_sidebar_changed(*state, open, static_cast<float>(width));
  });
  QObject::connect(own, &ShellState::caption_geometry, own,
                   [](double menu_start, double menu_end, double controls_start, double buttons_start,
                      double caption_height) {
                     platform::window::store_caption_geometry(
                         {static_cast<float>(menu_start), static_cast<float>(menu_end),
                          static_cast<float>(controls_start), static_cast<float>(buttons_start),
                          static_cast<float>(caption_height)});
                   });
  // The window draws its own caption; the system's goes before the window is first shown.
  if (auto* main = window->window()) platform::window::install_title_bar(*main);
  // The answer comes back through caption_geometry, so that signal has to be connected first or
  // the report would be lost.
  window->report_title_bar_geometry();
  // The window keeps this handler and may outlive MainWindow, hence the weak reference here too.
  window->set_close_handler([owner] {
    if (auto state = owner.lock()) on_close(*state);
  });
}

void MainWindow::start_updates(std::string_view running_version,
                               std::function<void(std::function<void()> ended)> close_all_sessions) {
  install_update_handlers(*state_, running_version, std::move(close_all_sessions));
}

// Does nothing while there is no updates object. The server is replaced before the check, so the
// check already asks the new one.
void MainWindow::use_update_server(std::string base_url, std::string public_key) {
  if (!state_->updates) return;
  state_->updates->use_server(std::move(base_url), std::move(public_key));
  state_->updates->check_for_updates();
}

bool MainWindow::window_event(QWindow&, QEvent& event) {
  // A window moved to another screen may have another scale: the view is measured again once
  // the move has been handled.
  if (event.type() == QEvent::ScreenChangeInternal) {
    // The zero timer runs after the current event has been handled. The state or its sessions may
    // be gone by then, so both are tested again.
    QTimer::singleShot(0, [owner = std::weak_ptr(state_)] {
      if (auto state = owner.lock(); state && state->sessions) state->sessions->view_resized();
    });
    return true;
  }
  if (event.type() != QEvent::FocusIn && event.type() != QEvent::FocusOut) return true;
  if (auto* own = shell_state(*state_)) own->set_window_focused(event.type() == QEvent::FocusIn);
  return true;
}

// The comparison keeps a repeated report from being logged and written a second time.
void MainWindow::window_state(bool full_screen) {
  auto* own = shell_state(*state_);
  if (own == nullptr || own->full_screen() == full_screen) return;
  ::logging::debug(kTarget, "window", {{"full_screen", full_screen}});
  own->set_full_screen(full_screen);
}

void MainWindow::sidebar_changed(bool open, float width) { on_sidebar_changed(*state_, open, width); }

// Returns a copy taken under the lock, because save tasks use the record from other threads.
shell_settings::ShellSettings MainWindow::shell_settings() const {
  std::lock_guard lock(state_->shell->mutex);
  return state_->shell->value;
}

}  // namespace velmarquin::app
