// The test hook's commands for the sidebar: "bridge METHOD [TEXT]" calls an AppBridge callback
// as the markup does, "bridge-set PROPERTY TEXT" writes one of its texts as typing does, and
// "hosts PATH" writes the listed rows ("key", "name", "detail", tab-separated) to a file.
#pragma once

#include <string_view>

#include "app_state.hpp"

namespace velmarquin::app {

// False when the verb is not one of these.
bool run_sidebar_test_command(AppState& state, std::string_view verb, std::string_view rest);

}  // namespace velmarquin::app
