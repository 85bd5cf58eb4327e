// The handlers behind the main window's session callbacks: prompts, tabs, toolbar, view area.
#pragma once

#include "app_state.hpp"
#include "shell_callbacks.hpp"

namespace velmarquin::app {

void install_session_handlers(AppState& state, ShellHandlers& shell);

// Asks every autofit tab whose desktop does not match the settled session view for its size.
void on_autofit_timer(AppState& state);

}  // namespace velmarquin::app
