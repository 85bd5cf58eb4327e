// The test hooks, inert unless their variables are set: VELMARQUIN_TEST_CONTROL names a folder
// whose file "commands" is taken and run line by line ("connect ADDRESS", "close TAB_ID",
// "show INDEX", "dump TAB_ID PATH", "rows PATH", "bridge METHOD [TEXT]", "bridge-set PROPERTY
// TEXT", "hosts PATH"); VELMARQUIN_TEST_FRAME_DIR receives each tab's first complete picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app_state.hpp"

class QObject;
namespace vnc_engine::session {
struct SharedFramebuffer;
}

namespace velmarquin::app {

// One line of the control file.
void run_test_command(AppState& state, std::string_view line);

// Starts taking the control folder's commands; `owner` holds the timer.
void start_test_control(QObject* owner);

// What writes each tab's first complete picture into the frame folder; none without one.
std::function<void(std::uint64_t, const vnc_engine::session::SharedFramebuffer&)> test_frame_dump();

}  // namespace velmarquin::app
