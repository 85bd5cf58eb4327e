// The application state behind the main window, owned by the UI thread, and the slot that holds
// it there. Background work never touches it: its results come back through post_to_ui.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/settings.hpp"
#include "secure/secret.hpp"
#include "hosts/hosts.hpp"
#include "sessions/sessions.hpp"
#include "state/cell.hpp"
#include "state/shell_settings.hpp"

namespace runtime {
class Runtime;
}
namespace ui {
class ShellWindow;
}
namespace velmarquin::gpu {
class GpuContext;
}
namespace velmarquin::stores {
struct Stores;
}
namespace velmarquin::app::updates {
class UpdateFlow;
}

namespace velmarquin::app {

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

struct AppState {
  std::shared_ptr<runtime::Runtime> runtime;
  std::filesystem::path data_dir;
  WindowRef window;
  std::shared_ptr<stores::Stores> stores;
  std::shared_ptr<gpu::GpuContext> gpu;
  std::shared_ptr<SharedShellSettings> shell = std::make_shared<SharedShellSettings>();
  std::shared_ptr<Sessions> sessions;
  // The window as the sessions see it; made by the wiring.
  std::unique_ptr<SessionSurface> surface;
  std::shared_ptr<Hosts> hosts;
  // The update state, the card and the release on offer; made by the update wiring.
  std::shared_ptr<updates::UpdateFlow> updates;
};

using AppRef = std::shared_ptr<AppState>;

// The application slot of the UI thread.
void set_app(AppRef app);  // releases a state already there
AppRef take_app();         // empties the slot
inline AppRef take_app_state() { return take_app(); }
AppRef current_app();      // a reference for one handler's work; empty before start-up and after exit

// Closes every tab as on quit, then stops discovery.
void close_all_sessions(AppState& state);

// Builds the state and writes the main window's start values (sidebar, bounds, title bar).
std::expected<AppRef, std::string> build_app_state(const std::shared_ptr<ui::ShellWindow>& window,
                                                   std::shared_ptr<stores::Stores> stores,
                                                   std::shared_ptr<runtime::Runtime> runtime,
                                                   std::filesystem::path data_dir, std::shared_ptr<gpu::GpuContext> gpu,
                                                   const shell_settings::ShellSettings& shell);

}  // namespace velmarquin::app
