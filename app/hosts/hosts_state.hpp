// The state behind the host list, the host editor and the settings page, owned by the UI thread.
// Background work never touches it: its results come back as continuations, which run only while
// it lives. Private to the hosts library and its tests.
#pragma once

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/settings.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "state/cell.hpp"
#include "velmarquin/app/host_editor.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace runtime {
class Runtime;
}
namespace velmarquin::stores {
struct Stores;
}

namespace velmarquin::app {

class Sessions;

// The settings as the switches change them and a blocking task saves them.
struct SharedAppSettings {
  std::mutex mutex;
  connection_store::AppSettings value;
};

namespace sidebar {
struct SidebarState {
  std::shared_ptr<SharedAppSettings> shared_settings = std::make_shared<SharedAppSettings>();
  std::shared_ptr<std::atomic<bool>> discovery_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> rdp_check_flag = std::make_shared<std::atomic<bool>>(true);
  Cell<std::string> search;
  Cell<std::optional<std::string>> selected_host;
  Cell<std::string> editor_error;
  Cell<std::string> settings_error;
  Cell<std::optional<EditedHost>> editor;
  // The bookmark files the last load could not read, for the settings page.
  std::vector<connection_store::BookmarkProblem> bookmark_problems;
  SidebarFilter filter = SidebarFilter::All;
  bool editor_busy = false;
  bool editor_confirming = false;
  bool settings_open = false;
  // The user chose the selected row (a click, Up or Down) since the field last changed.
  bool selection_picked = false;
};
}  // namespace sidebar

struct HostsState {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<stores::Stores> stores;
  std::shared_ptr<Sessions> sessions;
  QPointer<AppBridge> bridge;
  // The state itself, for the continuations of the store tasks.
  std::weak_ptr<HostsState> self;
  // The verbose switch reaches the log filter through this.
  std::function<void(bool)> verbose_logging_switched;
  // Holds the automatic connection back until it calls what it is given; none: no wait.
  std::function<void(std::function<void()>)> automatic_connection_gate;
  sidebar::SidebarState sidebar;
  Cell<connection_store::AppSettings> settings;
  Cell<sidebar::HostLists> hosts;
  // What the ages in the list count to; tests set their own clock.
  std::function<connection_store::Timestamp()> now = [] { return connection_store::Timestamp::now_utc(); };
  // Rebuilds the list when the first of its ages would next read otherwise.
  std::unique_ptr<QTimer> age_timer;
};

}  // namespace velmarquin::app
