// The update dialog's handlers and the self-update flow behind them.
#pragma once

#include "app_state.hpp"
#include "shell/texts.hpp"

namespace velmarquin::app {

// Also makes the update flow and starts the start-up check.
void install_update_handlers(AppState& state, shell::UpdateTexts& updates);

}  // namespace velmarquin::app
