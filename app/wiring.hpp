// Connects the UI's callbacks to their handlers, once, before the event loop runs.
#pragma once

#include "app_state.hpp"
#include "shell_window.hpp"

namespace velmarquin::app {

void wire_ui_callbacks(AppState& state, ui::ShellWindow& window);

// The sidebar's open flag and width: recorded in the state and saved from a blocking task.
void on_sidebar_changed(bool open, float width);

}  // namespace velmarquin::app
