// The session view's refresh: each tab's record built from its published state, and what the
// shown tab adds (display list, statistics). Free of Qt; the window side is session_view_row.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "session_core/types.hpp"
#include "session_view_row.hpp"

namespace velmarquin::app {

struct SessionViewRecord {
  SessionViewRow row;
  // The remote displays the Display menu offers, with the host's ids in the same order.
  std::vector<std::string> display_names;
  std::vector<std::uint32_t> display_ids;
  std::optional<std::uint32_t> current_display;
};

// The record of one tab in a session area of that size.
SessionViewRecord session_view_record(const SessionTab& tab, const SessionArea& area);

// The sign-in dialog's method number of a credential kind.
std::int32_t sign_in_method(session_core::CredentialKind kind);

// An RFB encoding's name in the statistics panel; an unknown one by its number.
std::string encoding_label(std::int32_t encoding);

// The phase of the tab's latest snapshot; Idle before the first one.
session_core::SessionPhase session_phase(const SessionTab& tab);

// The tab model's rows follow the tab list (added and removed tabs).
void sync_tab_list(AppState& state);

// The window's view of which tab is shown: the current-tab value, the shown record, the display
// menu and the statistics.
void shown_tab_changed(AppState& state);

// The statistics of the shown tab's session, written to the window when they changed.
void refresh_statistics(AppState& state);

// Debug event when a dialog opens or closes.
void note_dialog_changed(AppState& state, std::string_view dialog, bool open);

// After the save prompt of tab `id` was answered or cancelled.
void save_prompt_closed(AppState& state, std::uint64_t id);

}  // namespace velmarquin::app
