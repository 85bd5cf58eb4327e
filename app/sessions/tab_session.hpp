// The state behind the session tabs: each tab with what it keeps of its engine (the session
// handle, the picture fed from the framebuffer, the latest published state) and what the tabs
// share (which is shown, where the window's parts lie, the hooks and the window). Private to the
// sessions library and its tests.
#pragma once

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "framebuffer/mailbox.hpp"
#include "media_native/surface_store.hpp"
#include "session_errors.hpp"
#include "sessions/panel_texts.hpp"
#include "sessions/session_tabs.hpp"
#include "sessions/sessions.hpp"
#include "state/cell.hpp"
#include "rdp_engine/session/start.hpp"
#include "velmarquin/app/host_target.hpp"
#include "vnc_engine/session/spawn.hpp"

class QTimer;

namespace velmarquin::picture {

enum class PictureUpdate : std::uint8_t { Nothing, Pointer, Damage, Replaced };

std::string_view name(PictureUpdate update);

// The framebuffer path of a tab's picture. Which pixels the updates since the last resize
// covered is kept so that the first complete picture is known.
struct PictureState {
  std::shared_ptr<framebuffer::FrameSink> sink;  // the picture's, set while the tab is shown
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One bit a pixel, row after row; marked a word at a time, since the first full update of a
  // large picture covers millions of pixels on the UI thread.
  std::vector<std::uint64_t> covered;
  std::uint64_t covered_count = 0;
  // Pixels the session decoded, as its snapshots count them, and that count at the last resize.
  // A resize taken together with the first rectangles hides those rectangles, so the count
  // stands in for them.
  std::uint64_t decoded_pixels = 0;
  std::uint64_t decoded_at_reset = 0;
  bool complete_reported = false;

  void reset(std::uint32_t new_width, std::uint32_t new_height);
  void cover(const framebuffer::Rect& rect);
  void cover_all();
  bool complete() const {
    const std::uint64_t area = std::uint64_t{width} * height;
    return width > 1 && (covered_count == area || decoded_pixels - decoded_at_reset >= area);
  }
};

}  // namespace velmarquin::picture

namespace velmarquin::cursor {
struct RemotePointer;
}
namespace velmarquin::gfx {
class CompositorOutput;
class Device;
}  // namespace velmarquin::gfx

namespace velmarquin::app {

// The handle of the tab's engine, and what the tab reads of either engine alike.
struct TabSession {
  std::variant<vnc_engine::session::VncSessionHandle, rdp_engine::session::RdpSessionHandle> handle;
  picture::PictureState picture;
  // The host's pointer as last published; none for the default pointer or a refused image.
  std::shared_ptr<const cursor::RemotePointer> pointer = nullptr;
  // An RDP session's compositor output, shown over the framebuffer once it publishes.
  std::shared_ptr<gfx::CompositorOutput> compositor_output = nullptr;
  // A High Performance session's decoded pictures, drawn over the framebuffer.
  std::shared_ptr<media_native::surface_store::SurfaceStore> media_store = nullptr;

  vnc_engine::session::VncSessionHandle* vnc() { return std::get_if<vnc_engine::session::VncSessionHandle>(&handle); }
  const vnc_engine::session::VncSessionHandle* vnc() const {
    return std::get_if<vnc_engine::session::VncSessionHandle>(&handle);
  }
  rdp_engine::session::RdpSessionHandle* rdp() { return std::get_if<rdp_engine::session::RdpSessionHandle>(&handle); }
  const rdp_engine::session::RdpSessionHandle* rdp() const {
    return std::get_if<rdp_engine::session::RdpSessionHandle>(&handle);
  }
  const std::shared_ptr<framebuffer::SharedFramebuffer>& framebuffer() const;
  const std::shared_ptr<framebuffer::UpdateMailbox>& mailbox() const;
  const std::shared_ptr<session_core::input::InputRoute>& input() const;
  void cancel();
  // The phase the engine publishes now, and the version of its state watch.
  session_core::SessionPhase phase() const;
  std::uint64_t state_version() const;
  // True once the engine's task has ended and dropped its state watch.
  bool ended() const;
};

// A session's published state on its way to the UI thread and as the tab keeps it: one of the two
// engines' records.
struct TabSnapshot {
  std::unique_ptr<session_core::SessionSnapshot> vnc;
  std::unique_ptr<rdp_engine::session::RdpSnapshot> rdp;
  // The engine's watch version the snapshot was read at (0 where none is known).
  std::uint64_t version = 0;

  session_core::SessionPhase phase() const;
  // What both records carry; null where the record holds none.
  const session_core::error::SessionError* last_error() const;
  const session_core::SignInPrompt* sign_in_prompt() const;
  const session_core::ReconnectInfo* reconnect() const;
  std::uint64_t pixels() const;
};

TabSnapshot wrap_vnc_snapshot(session_core::SessionSnapshot snapshot, std::uint64_t version = 0);
TabSnapshot wrap_rdp_snapshot(rdp_engine::session::RdpSnapshot snapshot, std::uint64_t version = 0);

enum class KeyboardMode : std::uint8_t { Local = 0, Remote = 1 };

inline rdp_engine::session::KeyboardMode engine_keyboard_mode(KeyboardMode mode) {
  return mode == KeyboardMode::Local ? rdp_engine::session::KeyboardMode::Local : rdp_engine::session::KeyboardMode::Remote;
}

// Where to save files the host drags out, as asked of the user.
struct SavePrompt {
  std::vector<std::string> files;
  std::optional<std::filesystem::path> folder;
};

// One open session.
struct SessionTab {
  std::uint64_t id = 0;
  std::shared_ptr<TabSession> session;
  std::shared_ptr<TabSnapshot> snapshot;
  sidebar::HostAddress endpoint;
  std::string title;
  std::optional<std::string> profile_id;
  std::optional<std::string> user_name;
  bool view_only = false;
  bool environment_sign_in = false;
  KeyboardMode keyboard_mode = KeyboardMode::Remote;
  bool autofit = false;
  bool has_connected = false;
  bool reconnecting = false;
  bool show_session_choice = false;
  bool sign_in_answered = false;
  bool choice_answered = false;
  // The watch versions at which the sign-in and the session choice were answered.
  std::uint64_t sign_in_answered_at = 0;
  std::uint64_t choice_answered_at = 0;
  bool certificate_answered = false;
  std::uint8_t list_state = 255;
  std::optional<std::uint32_t> offered_drag;
  std::optional<SavePrompt> save_prompt;
  std::optional<CertificateQuestion> certificate_question;
  // Transfers listed in place of the session's own (the test commands place them).
  std::optional<std::vector<vnc_engine::transfer::TransferEntry>> placed_transfers;
  std::shared_ptr<PasswordAcceptedCallback> on_password_accepted;
  std::optional<SessionViewSize> view;
  // When the pause before the next reconnection attempt ends, taken when the pause was published:
  // the countdown reads it, not the pause's length as it stood then.
  std::optional<std::chrono::steady_clock::time_point> retry_due;
  // The desktop size last asked of the host to follow the view.
  std::optional<SessionViewSize> fit_request;
  // The window could not draw this tab's picture: the tab shows this failure, whatever its
  // ended session publishes.
  std::optional<SessionErrorView> picture_failure;
};

struct SessionsState {
  SessionsState();
  ~SessionsState();

  std::shared_ptr<runtime::Runtime> runtime;
  // The one device every RDP session's compositor records for, made with the first of them.
  std::shared_ptr<gfx::Device> gfx_device;
  // Qt Quick draws on the CPU: pictures come from the framebuffer only.
  bool pictures_on_cpu = false;
  SessionHooks hooks;
  std::function<void(std::uint64_t, const framebuffer::SharedFramebuffer&)> first_complete_picture;
  QPointer<SessionTabs> face;
  SessionSurface* surface = nullptr;
  // The state itself, for the continuations of the session tasks: they run only while it lives.
  std::weak_ptr<SessionsState> self;

  Cell<std::vector<SessionTab>> tabs;
  std::optional<std::size_t> active_tab;
  std::uint64_t next_session_id = 1;
  // Where the session view's transfers panel and toolbar lie, as it last reported them.
  std::optional<session_core::view::LogicalRect> view_area;
  std::optional<session_core::view::LogicalRect> viewport;
  // The rows of the shown session's transfers panel.
  Cell<std::vector<TransferRow>> transfer_rows;
  Cell<std::optional<std::filesystem::path>> save_folder;
  // Restarted by each resize of the session view, so that the fit follows the last one.
  std::unique_ptr<QTimer> autofit_timer;
  // A refresh after a resize of the session view is on its way.
  bool view_refresh_posted = false;
  // The shown tab's reconnection countdown: fires when its whole seconds change.
  std::unique_ptr<QTimer> retry_timer;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr int kAutofitDelayMs = 250;

std::optional<std::size_t> tab_index_by_id(const SessionsState& state, std::uint64_t id);

// Makes `index` the shown tab (nothing shown with `index` empty): the picture reads that tab's
// mailbox and the whole framebuffer counts as new. `flag` set: the tab was just
// opened.
void show_tab(SessionsState& state, bool flag, std::optional<std::size_t> index);

// Ends one tab's session and removes the tab; "tab closed" is logged. An index past the end does
// nothing.
void close_tab(SessionsState& state, std::size_t index);

// Closes every tab as on quit (no "tab closed" events, no model refresh).
// Returns the closed sessions: each reads ended once its task has ended.
std::vector<std::shared_ptr<TabSession>> close_all_sessions(SessionsState& state);

// Ends the session of a tab whose prompt ("sign-in", "session choice", "certificate") the user
// cancelled; the tab stays and shows what the session publishes last.
void cancel_prompt(SessionsState& state, int index, std::string_view prompt);

// What an update the picture took tells of the tab's picture.
picture::PictureUpdate apply_update(picture::PictureState& picture, const framebuffer::PendingUpdate& update);

// The window could not draw the picture of tab `id`: its session ends and the tab shows why.
void on_picture_failed(SessionsState& state, std::uint64_t id);

// The shown tab's picture took an update from its mailbox.
void on_picture_update(SessionsState& state, std::uint64_t id, const framebuffer::PendingUpdate& update);

// Refreshes the shown tab again when its reconnection countdown, due at `due`, next changes its
// whole seconds; stops with no countdown running.
void schedule_retry_tick(SessionsState& state, std::optional<std::chrono::steady_clock::time_point> due,
                         std::chrono::steady_clock::time_point now);
// How long until a countdown due at `due` shows one second less (1 ms to 1 s).
std::chrono::milliseconds retry_tick_delay(std::chrono::steady_clock::time_point due,
                                           std::chrono::steady_clock::time_point now);

// The posted continuations of the watchers.
void apply_snapshot(SessionsState& state, std::uint64_t id, TabSnapshot snapshot, bool show_session_choice);
void post_tab_closed(SessionsState& state, std::uint64_t id);

// The transfers panel rows of the shown session.
void sync_transfer_rows(SessionsState& state);

}  // namespace velmarquin::app
