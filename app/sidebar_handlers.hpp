// The handlers behind the AppBridge global (host list, host editor, settings) and the update
// dialog.
#pragma once

#include "app_bridge.hpp"
#include "app_state.hpp"
#include "update_texts.hpp"

namespace velmarquin::app {

void install_sidebar_handlers(AppState& state, AppBridge& bridge);
void install_update_handlers(AppState& state, UpdateTexts& updates);

}  // namespace velmarquin::app
