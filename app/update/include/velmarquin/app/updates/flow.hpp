// The self-update as the UI thread runs it: the update state and card, the release on offer, and
// the continuation that applies each posted `UpdateEvent`. Everything here runs on the UI thread;
// the window's texts are reached through `UpdateView`, the rest of the application through hooks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmarquin/app/updates/update_event.hpp"
#include "velmarquin/app/updates/updater.hpp"

namespace velmarquin::app::updates {

// The update state codes the update dialog shows.
enum UpdateState : std::uint8_t {
  kIdle = 0,
  kChecking = 1,
  kUpToDate = 2,
  kAvailable = 3,
  kDownloading = 4,
  kInstalling = 5,
  kFailed = 6,
};

// The update dialog's properties; the application writes them only while the main window exists.
class UpdateView {
 public:
  virtual ~UpdateView() = default;
  virtual void set_state(std::uint8_t state) = 0;
  virtual void set_card_open(bool open) = 0;
  virtual void set_progress(int percent) = 0;  // -1 while the size is unknown
  virtual void set_release(const std::string& version, const std::string& notes) = 0;
  virtual void set_failure(UpdateStep step, const std::string& detail) = 0;
};

// Starts the installer for the release with its package; returns only when it did not start
// (success then means "returned without error").
using InstallerStart = std::function<std::expected<void, std::string>(const Release&, VerifiedPackage)>;

// Closes every session (keyboard, tabs, discovery) and runs `ended` once their connections are gone.
using CloseAllSessions = std::function<void(std::function<void()> ended)>;

struct UpdateHooks {
  // Queues an event for `on_update_checked` on the UI thread; the report function of both threads.
  Report post_to_ui;
  // The installer starts once every session has ended.
  CloseAllSessions close_all_sessions;
  InstallerStart start_installer = run_installer;
  // The update card was opened or closed (keyboard focus, dialog log).
  std::function<void(bool open)> card_changed;
  std::function<void(UpdateConfig, Report)> spawn_check = spawn_check_thread;
  std::function<void(UpdateConfig, Release, Report)> spawn_download = spawn_download_thread;
};

class UpdateFlow {
 public:
  UpdateFlow(UpdateConfig config, UpdateView& view, UpdateHooks hooks);

  // Logs "checking for updates", sets state 1 and starts the check thread; the caller decides
  // whether a check may start.
  void check_for_updates();
  // "Update and Relaunch": with a release on offer in state 3, sets state 4 and starts the
  // download thread. False when there was nothing to download.
  bool start_download();

  // Later checks and downloads go to this server and trust this key instead (the test control
  // points the program at a loopback server); a running thread keeps what it started with.
  void use_server(std::string base_url, std::string public_key);

  void on_update_checked(UpdateEvent event);
  void report_update_failure(UpdateStep step, std::string text);
  void open_update_card(bool open);
  void set_update_state(std::uint8_t state);

  std::uint8_t update_state() const { return update_state_; }
  bool update_card_open() const { return update_card_open_; }
  const std::optional<Release>& pending_release() const { return pending_release_; }

 private:
  void install(Ready ready);
  void start_installer(Release release, VerifiedPackage package);

  UpdateConfig config_;
  UpdateView& view_;
  UpdateHooks hooks_;
  std::uint8_t update_state_ = kIdle;
  bool update_card_open_ = false;
  std::optional<Release> pending_release_;
  // Lets a continuation that outlives the flow see that it is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace velmarquin::app::updates
