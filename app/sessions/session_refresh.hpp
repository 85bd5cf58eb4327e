// The session view's refresh: each tab's record built from its published state, and what the
// shown tab adds (display list, statistics). Free of Qt; the window side is session_tabs.hpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_core/types.hpp"
#include "sessions/session_view_fields.hpp"
#include "velmarquin/app/statistics.hpp"
#include "vnc_engine/media/stats.hpp"

namespace velmarquin::app {

struct SessionTab;
struct SessionsState;

struct SessionViewRecord {
  SessionViewFields row;
  // The remote displays the Display menu offers, with the host's ids in the same order.
  std::vector<std::string> display_names;
  std::vector<std::uint32_t> display_ids;
  std::optional<std::uint32_t> current_display;
};

// The record of one tab in a session area of that size, at `now` (what the reconnection
// countdown counts to).
SessionViewRecord session_view_record(const SessionTab& tab, const SessionArea& area,
                                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The statistics panel's High Performance figures from the session's media statistics and its
// rates of video bytes, audio bytes and presented frames.
MediaFigures media_figures(const vnc_engine::media::MediaStats& stats,
                           const std::optional<std::array<std::uint64_t, 3>>& rates);

// The sign-in dialog's method number of a credential kind.
std::int32_t sign_in_method(session_core::CredentialKind kind);

// An RFB encoding's name in the statistics panel; an unknown one by its number.
std::string encoding_label(std::int32_t encoding);
// An RDP codec's name in the statistics panel, by the engine's codec index.
std::string_view codec_label(std::uint8_t kind);

// The phase of the tab's latest snapshot; Idle before the first one.
session_core::SessionPhase session_phase(const SessionTab& tab);

// The UI models of one tab.
void refresh_ui_models(SessionsState& state, std::size_t index);

// The session area as the window lays it out; nothing laid out without a window.
SessionArea read_session_area(SessionsState& state);

// The window places its parts over the picture again.
void update_keyboard_focus(SessionsState& state);

// The tab model's rows follow the tab list (added and removed tabs).
void sync_tab_list(SessionsState& state);

// The window's view of which tab is shown: the current-tab value, the shown record, the display
// menu and the statistics.
void shown_tab_changed(SessionsState& state);

// The statistics of the shown tab's session, written to the window when they changed.
void refresh_statistics(SessionsState& state);

// Debug event when a dialog opens or closes.
void note_dialog_changed(const SessionsState& state, std::string_view dialog, bool open);

// After the save prompt of tab `id` was answered or cancelled.
void save_prompt_closed(SessionsState& state, std::uint64_t id);

}  // namespace velmarquin::app
