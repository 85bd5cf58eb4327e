// The session tabs as UI code sees them: showing, closing, the automatic connection at start-up
// and the commands of the test hook. Free of the engines' headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app_state.hpp"

namespace velmarquin::app {

std::optional<std::size_t> tab_index_by_id(const AppState& state, std::uint64_t id);

// Makes `index` the shown tab (nothing shown with `index` empty): the picture's frame sink moves
// to that tab's mailbox and the whole framebuffer counts as new. `flag` set: the tab was just
// opened.
void show_tab(AppState& state, bool flag, std::optional<std::size_t> index);

// Ends one tab's session and removes the tab; "tab closed" is logged. An index past the end does
// nothing.
void close_tab(AppState& state, std::size_t index);

// Closes every tab as on quit (no "tab closed" events, no model refresh), then stops discovery.
void close_all_sessions(AppState& state);

// Ends the session of a tab whose prompt ("sign-in", "session choice", "certificate") the user
// cancelled; the tab stays and shows what the session publishes last.
void cancel_prompt(AppState& state, int index, std::string_view prompt);

// The UI models of one tab; the session view's refresh fills them.
void refresh_ui_models(AppState& state, std::size_t index);

// Connects to RFB_PHASE1_AUTOCONNECT when it is set: "rdp://" and the rest by RDP, anything
// else by VNC.
void connect_from_environment(AppState& state);

// One line of the test hook: "connect ADDRESS", "close TAB_ID", "show INDEX", "dump TAB_ID PATH",
// "rows PATH" (the window's tab rows as text).
void run_test_command(AppState& state, std::string_view line);

}  // namespace velmarquin::app
