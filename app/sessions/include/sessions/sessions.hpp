// The session tabs: opening a host in a tab, showing, closing and listing tabs, and what the
// window and the host list learn of them. UI thread only; free of the engines' tasks and of Qt
// Quick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/connect_request.hpp"
#include "sessions/session_view_fields.hpp"
#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_lookup.hpp"
#include "velmarquin/app/host_rows.hpp"
#include "view/input/input_state.hpp"

namespace runtime {
class Runtime;
}
namespace framebuffer {
struct SharedFramebuffer;
}
namespace vnc_engine::transfer {
struct TransferEntry;
}
namespace velmarquin::view {
class SessionPicture;
}

namespace velmarquin::app {

class SessionTabs;
struct SessionsState;

// What the sessions need of the main window, given at wiring time.
class SessionSurface {
 public:
  virtual ~SessionSurface() = default;
  // The shown tab's picture item; null without a window or when the markup has none.
  virtual view::SessionPicture* picture() = 0;
  // The session area as the window lays it out; every length 0 and the scale 1 without a window.
  virtual SessionArea session_area() = 0;
  // A folder the user picks, starting at `start`; none when cancelled or when nothing can show
  // the picker.
  virtual std::optional<std::filesystem::path> pick_folder(const std::optional<std::filesystem::path>& start) = 0;
  // The parts of the window over the picture may have moved.
  virtual void overlays_changed() = 0;
};

// What of the shown tab lies over its picture, as the window places its own parts.
struct SessionOverlays {
  std::optional<session_core::view::LogicalRect> viewport;   // the toolbar, in the session area
  std::optional<session_core::view::LogicalRect> view_area;  // the transfers panel, in the session area
  bool has_transfer_rows = false;
  bool save_prompt = false;
};

// A certificate the host presents that differs from the one remembered for it, or the first one
// it presents (nothing remembered).
struct CertificateQuestion {
  std::string host;
  std::optional<std::array<std::uint8_t, 32>> remembered;
  std::array<std::uint8_t, 32> presented{};
};

// Calls out of the sessions, given at wiring time; any may be empty.
struct SessionHooks {
  // A tab came or went, or changed its state as the host list shows it.
  std::function<void()> tabs_changed;
  // A tab asks to be opened again, in its place, from what it was opened from.
  std::function<void(const sidebar::HostTarget& target, std::uint64_t tab_id, bool environment_sign_in)> reopen;
};

class Sessions {
 public:
  // Sessions start on `runtime`; without one every attempt fails.
  explicit Sessions(std::shared_ptr<runtime::Runtime> runtime);
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  void set_hooks(SessionHooks hooks);
  // Where Qt Quick draws on the CPU, RDP sessions do not offer the Graphics Pipeline.
  void set_pictures_on_cpu(bool on_cpu);
  // Told when a tab's picture is complete for the first time since its last resize.
  void set_first_complete_picture_hook(
      std::function<void(std::uint64_t id, const framebuffer::SharedFramebuffer& framebuffer)> hook);
  // The QML face the window shows the tabs through, and the window itself; either may be null.
  void attach(SessionTabs* face, SessionSurface* surface);

  // Opens the request in a new tab, or in the place of tab `tab_id` when `replace` is set; true
  // when a tab was added.
  bool open(ConnectRequest request, bool replace, std::uint64_t tab_id);
  // Makes `index` the shown tab; none shows no tab. An index past the end does nothing.
  void show(std::optional<std::size_t> index);
  // Ends one tab's session and removes the tab; "tab closed" is logged.
  void close(std::size_t index);
  // Closes every tab as on quit: no "tab closed" events, no model refresh. `ended`, when given,
  // runs on the UI thread once every closed session's connection is gone, or after 2 s at most.
  void close_all(std::function<void()> ended = {});
  // A reconnect of tab `tab_id` that did not start: the tab stops saying it reconnects.
  void reconnect_failed(std::uint64_t tab_id);
  // The session view may have changed its size (a move to another screen changes its scale).
  void view_resized();
  // Tab `tab_id` waits for the user's trust decision on `question` until it is answered or
  // cancelled; false for an unknown tab.
  bool ask_certificate(std::uint64_t tab_id, CertificateQuestion question);
  // The host of tab `tab_id` dragged `files` out: the tab offers to save them, in the folder used
  // last when it is still a folder; false for an unknown tab or no files.
  bool offer_dragged_files(std::uint64_t tab_id, std::vector<std::string> files);
  // Tab `tab_id` lists `transfers` in place of those its session reports, from then on; false
  // for an unknown tab.
  bool place_transfers(std::uint64_t tab_id, std::vector<vnc_engine::transfer::TransferEntry> transfers);

  std::size_t count() const;
  std::optional<std::size_t> shown() const;
  std::optional<std::size_t> index_of(std::uint64_t id) const;
  // The first tab that shows the host: a saved host by its id, an address by the endpoint, both
  // compared byte for byte.
  std::optional<std::size_t> find_tab_for_host(const sidebar::HostTarget& target) const;
  // The open tabs as the host list sees them.
  std::vector<sidebar::TabPresence> presence() const;
  // The rows of the window's tab model.
  std::vector<SessionViewFields> rows() const;
  // A tab's framebuffer; none for an unknown id.
  std::shared_ptr<const framebuffer::SharedFramebuffer> framebuffer(std::uint64_t id) const;

  // A dialog opened or closed: what covers the picture is read again at once, so that a click on
  // a page that has just opened reaches the page, not the session under it; logged at debug.
  void dialog_changed(std::string_view dialog, bool open);

  SessionOverlays overlays() const;
  // The parts of the window over the picture, in window physical pixels: the pointer over one of
  // them belongs to the window, not to the session.
  void set_picture_overlays(const std::array<input::OverlayRect, input::kOverlayCount>& overlays);

  // The state behind the tabs, for the sessions library's own code.
  SessionsState& state() { return *state_; }
  const SessionsState& state() const { return *state_; }

 private:
  std::shared_ptr<SessionsState> state_;
};

}  // namespace velmarquin::app
