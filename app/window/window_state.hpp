// The state behind the main window's own behaviour, owned by the UI thread. Private to the window
// library and its tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "state/shell_settings.hpp"
#include "window/shell_window.hpp"

namespace runtime {
class Runtime;
}

namespace velmarquin::app::updates {
class UpdateFlow;
}

namespace velmarquin::app {

class Sessions;
class SessionSurface;

// A weak handle on the main window that only the thread that made it can upgrade.
class WindowRef {
 public:
  WindowRef() = default;
  explicit WindowRef(const std::shared_ptr<ui::ShellWindow>& window)
      : ui_thread_(std::this_thread::get_id()), window_(window) {}
  std::shared_ptr<ui::ShellWindow> upgrade() const {
    if (std::this_thread::get_id() != ui_thread_) return nullptr;
    return window_.lock();
  }

 private:
  std::thread::id ui_thread_;
  std::weak_ptr<ui::ShellWindow> window_;
};

// The shell settings as the sidebar handler changes them and a blocking task saves them.
struct SharedShellSettings {
  std::mutex mutex;
  shell_settings::ShellSettings value;
};

struct WindowState {
  WindowState();
  ~WindowState();

  WindowRef window;
  std::shared_ptr<runtime::Runtime> runtime;
  std::filesystem::path data_dir;
  std::shared_ptr<SharedShellSettings> shell = std::make_shared<SharedShellSettings>();
  std::shared_ptr<connection_store::StoreFile> shell_file;
  std::shared_ptr<Sessions> sessions;
  // Whether a page of the hosts (the editor, the settings) lies over the window.
  std::function<bool()> page_open;
  // Runs on the close request and on quit.
  std::function<void()> close;
  std::unique_ptr<SessionSurface> surface;
  // The update state, the card and the release on offer.
  std::shared_ptr<updates::UpdateFlow> updates;
  std::weak_ptr<WindowState> self;
};

}  // namespace velmarquin::app
