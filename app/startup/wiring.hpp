// The features of the running program and how they are connected: once, over what start-up made,
// before the event loop runs.
#pragma once

#include <filesystem>
#include <memory>

#include <functional>

#include "state/shell_settings.hpp"

namespace runtime {
class Runtime;
}
namespace ui {
class ShellWindow;
}
namespace velmarquin::stores {
struct Stores;
}

namespace velmarquin::app {

class Hosts;
class MainWindow;
class Sessions;

// What the wiring holds while the window shows.
struct App {
  App();
  ~App();
  std::shared_ptr<stores::Stores> stores;
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<Hosts> hosts;
  std::unique_ptr<MainWindow> window;
};

// Builds the features, writes the window's start values and connects the window's callbacks to
// the features; the hosts start loading, the start-up update check starts.
std::shared_ptr<App> wire_app(const std::shared_ptr<ui::ShellWindow>& window, std::shared_ptr<stores::Stores> stores,
                              std::shared_ptr<runtime::Runtime> runtime, std::filesystem::path data_dir,
                              const shell_settings::ShellSettings& shell);

// Closes every tab as on quit, then stops discovery; `ended` as `Sessions::close_all` runs it.
void close_all_sessions(App& app, std::function<void()> ended = {});

}  // namespace velmarquin::app
