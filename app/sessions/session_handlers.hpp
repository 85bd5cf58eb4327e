// The handlers behind the session callbacks of the window: prompts, tabs, toolbar, view area,
// and the session view's resize with the autofit delay.
#pragma once

#include <memory>

#include "sessions/session_tabs.hpp"

namespace velmarquin::app {

struct SessionsState;

// Each handler acts on the state while it lives.
void install_session_handlers(const std::weak_ptr<SessionsState>& owner, SessionCallbacks& callbacks);

// The session view changed its size: the shown tab's record follows at once, and the autofit
// timer, restarted by each resize, fits the desktops to the size it settles at.
void on_session_view_resized(SessionsState& state);

// Asks every autofit tab whose desktop does not match the settled session view for its size.
void on_autofit_timer(SessionsState& state);

}  // namespace velmarquin::app
