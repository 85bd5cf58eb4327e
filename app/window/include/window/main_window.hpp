// The main window's own behaviour over the loaded window: its start values, its caption buttons,
// full screen, the window drag, its focus and full-screen state, the sidebar's saved state, the
// parts of the window over the session picture, the folder picker, and the update dialog with
// the self-update flow behind it. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "state/shell_settings.hpp"

class QEvent;
class QWindow;

namespace runtime {
class Runtime;
}
namespace ui {
class ShellWindow;
}

namespace velmarquin::app {

class Sessions;
struct WindowState;

class MainWindow {
 public:
  // Writes the window's start values (sidebar, its limits, the title bar); the sidebar's changes
  // are saved into `data_dir` on the runtime's blocking threads.
  MainWindow(const std::shared_ptr<ui::ShellWindow>& window, std::shared_ptr<runtime::Runtime> runtime,
             std::filesystem::path data_dir, const shell_settings::ShellSettings& shell);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The sessions show their tabs and pictures in the window; `page_open` says whether a page of
  // the hosts (the editor, the settings) lies over it.
  void attach(std::shared_ptr<Sessions> sessions, std::function<bool()> page_open);
  // The window's own callbacks, and what the close request and quit run before the loop ends.
  void install(std::function<void()> close);
  // Makes the update flow and starts the start-up check; `close_all_sessions` runs before an
  // update installs, which waits for the sessions it closed to end.
  void start_updates(std::string_view running_version,
                     std::function<void(std::function<void()> ended)> close_all_sessions);
  // Update checks go to this server and trust this key from now on, and one starts as at
  // start-up; the test control's only.
  void use_update_server(std::string base_url, std::string public_key);

  // The window-event hook's handler: the window's focus reaches `window_focused`, and a move to
  // another screen measures the session view again. True lets Qt handle the event as usual.
  bool window_event(QWindow& window, QEvent& event);
  // The resize report's handler: a changed full-screen state is logged ("window") and reaches the
  // window's `full_screen`.
  void window_state(bool full_screen);

  // The sidebar's open flag and width: kept, and saved from a blocking task.
  void sidebar_changed(bool open, float width);
  shell_settings::ShellSettings shell_settings() const;

  WindowState& state() { return *state_; }

 private:
  std::shared_ptr<WindowState> state_;
};

}  // namespace velmarquin::app
