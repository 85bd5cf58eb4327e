// The update dialog's handlers and the self-update flow behind them: the flow's state lives with
// the window's, the dialog's texts in the UpdateTexts singleton, written only while the window
// exists.
#pragma once

#include <functional>
#include <string_view>

#include "velmarquin/app/updates/flow.hpp"

namespace velmarquin::app {

struct WindowState;

// Also makes the update flow and starts the start-up check; `close_all_sessions` runs before an
// update installs, which waits for the sessions it closed to end.
void install_update_handlers(WindowState& state, std::string_view running_version,
                             updates::CloseAllSessions close_all_sessions);

}  // namespace velmarquin::app
