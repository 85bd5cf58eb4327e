// The handlers behind the AppBridge global (host list, host editor, settings) and the update
// dialog.
#pragma once

#include "app_bridge.hpp"
#include "app_state.hpp"
#include "update_texts.hpp"

namespace velmarquin::app {

void install_sidebar_handlers(AppState& state, AppBridge& bridge);
// Also makes the update flow and starts the start-up check.
void install_update_handlers(AppState& state, UpdateTexts& updates);
// Starts the task that loads the saved hosts, the recent sessions and the settings; the
// automatic connection follows once they are in.
void start_loading_hosts(AppState& state);

}  // namespace velmarquin::app
