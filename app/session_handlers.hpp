// The handlers behind the main window's session callbacks: prompts, tabs, toolbar, view area.
#pragma once

#include "app_state.hpp"
#include "shell_callbacks.hpp"

namespace velmarquin::app {

void install_session_handlers(AppState& state, ShellHandlers& shell);

}  // namespace velmarquin::app
