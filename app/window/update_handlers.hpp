// The update dialog's handlers and the self-update flow behind them: the flow's state lives with
// the window's, the dialog's texts in the UpdateTexts singleton, written only while the window
// exists.
#pragma once

#include <functional>
#include <string_view>

namespace velmarquin::app {

struct WindowState;

// Also makes the update flow and starts the start-up check; `close_all_sessions` runs before an
// update installs.
void install_update_handlers(WindowState& state, std::string_view running_version,
                             std::function<void()> close_all_sessions);

}  // namespace velmarquin::app
