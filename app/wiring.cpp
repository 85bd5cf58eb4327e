#include "wiring.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/title_bar.hpp"
#include "platform/title_bar_window.hpp"
#include "state/runtime_host.hpp"
#include "session_handlers.hpp"
#include "sidebar_handlers.hpp"
#include "sessions.hpp"
#include "startup.hpp"
#include "state/ui_thread.hpp"
#include "velmarquin/app/session_view.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

void on_close_requested() {
  if (auto app = current_app()) close_all_sessions(*app);
  QCoreApplication::quit();
}

// Tests drive the tabs through a folder: a file "commands" in it is taken, and each of its lines
// runs as one command.
void start_test_control(QObject* owner) {
  const char* folder = std::getenv("VELMARQUIN_TEST_CONTROL");
  if (folder == nullptr || *folder == '\0') return;
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [dir = std::filesystem::path(folder)] {
    std::error_code error;
    const auto taken = dir / "commands.taken";
    std::filesystem::rename(dir / "commands", taken, error);
    if (error) return;
    std::vector<std::string> lines;
    {
      std::ifstream in(taken);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    }
    std::filesystem::remove(taken, error);
    for (const auto& line : lines)
      if (auto app = current_app()) run_test_command(*app, line);
  });
  timer->start(100);
}

}  // namespace

void on_sidebar_changed(bool open, float width) {
  auto app = current_app();
  if (!app) return;
  // A width dragged past the limits, or none at all, is stored as the window could show it.
  const float stored = sidebar_width(width);
  {
    std::lock_guard lock(app->shell->mutex);
    app->shell->value.sidebar_open = open;
    app->shell->value.sidebar_width = stored;
  }
  ::logging::debug(kTarget, "sidebar", {{"open", open}, {"width", stored}});
  if (!app->runtime) return;
  spawn_blocking(*app->runtime, [shell = app->shell, folder = app->data_dir] {
    // Saved under the record's lock, so that two saves of the file never overlap.
    std::lock_guard lock(shell->mutex);
    if (auto saved = shell_settings::save_shell_settings(shell->value, folder); !saved)
      ::logging::warn(kTarget, fmt::format("the sidebar state could not be saved: {}", saved.error().message));
  });
}

void wire_ui_callbacks(AppState& state, ui::ShellWindow& window) {
  install_sidebar_handlers(state, window.bridge());
  install_update_handlers(state, window.update_texts());

  auto& shell = window.callbacks().handlers();
  install_session_handlers(state, shell);
  shell.sidebar_changed = on_sidebar_changed;
  shell.caption_geometry = [](float menu_start, float menu_end, float controls_start, float buttons_start,
                              float caption_height) {
    platform::window::store_caption_geometry({menu_start, menu_end, controls_start, buttons_start, caption_height});
  };
  // The window draws its own caption; the system's goes before the window is first shown.
  if (auto* main_window = window.window()) platform::window::install_title_bar(*main_window);
  window.report_title_bar_geometry();

  window.set_close_handler(on_close_requested);

  shell.quit = on_close_requested;

  start_loading_hosts(state);
  start_test_control(window.window());
}

}  // namespace velmarquin::app
